# KEPO_SANITIZE: sanitizers for the library, the program and the tests, as
# given to -fsanitize= (e.g. "thread", or "address,undefined"); empty for none.
set(KEPO_SANITIZE "" CACHE STRING "Value of -fsanitize= for the library, the program and the tests")
if(KEPO_SANITIZE)
  set(KEPO_SANITIZE_FLAGS -fsanitize=${KEPO_SANITIZE} -fno-omit-frame-pointer)
  # Targets defined from here on (the tests) ...
  add_compile_options(${KEPO_SANITIZE_FLAGS})
  add_link_options(-fsanitize=${KEPO_SANITIZE})
  # ... and those defined before.
  target_compile_options(kepo_lib PRIVATE ${KEPO_SANITIZE_FLAGS})
  target_link_options(kepo_lib PUBLIC -fsanitize=${KEPO_SANITIZE})
  target_compile_options(kepo PRIVATE ${KEPO_SANITIZE_FLAGS})
endif()
