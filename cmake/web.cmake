# Host of the web page window's start page (https://HOST/software/kepo/kepo_prg.php).
# The environment variable KEPO_WEB_HOST replaces it at run time.
set(KEPO_WEB_HOST_DEFAULT "www.example.com" CACHE STRING
    "Built-in host (name or address, optional :port) of the web page window's start page")
if(NOT KEPO_WEB_HOST_DEFAULT MATCHES "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
  message(FATAL_ERROR "KEPO_WEB_HOST_DEFAULT must be a host name or address with an optional :port, "
                      "got '${KEPO_WEB_HOST_DEFAULT}'")
endif()
find_package(${KEPO_QT} ${KEPO_QT_MIN} REQUIRED COMPONENTS Network)
target_link_libraries(kepo_webhost PUBLIC ${KEPO_QT}::Network)
target_compile_definitions(kepo_webhost PRIVATE "KEPO_WEB_HOST_DEFAULT=\"${KEPO_WEB_HOST_DEFAULT}\"")
