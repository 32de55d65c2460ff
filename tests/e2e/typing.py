#!/usr/bin/env python3
"""A small X window of one flat colour that appends every key typed into it
to a file: the other program that a test gives the keyboard to.
Args: output file, colour as RRGGBB, x, y, width, height."""
import ctypes
import sys

out, colour = sys.argv[1], int(sys.argv[2], 16)
x, y, w, h = (int(v) for v in sys.argv[3:7])

xl = ctypes.cdll.LoadLibrary("libX11.so.6")
xl.XOpenDisplay.restype = ctypes.c_void_p
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ctypes.c_ulong
xl.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xl.XCreateSimpleWindow.restype = ctypes.c_ulong
xl.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xl.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
xl.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xl.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xl.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xl.XLookupString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
xl.XSetWMNormalHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
xl.XSetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
xl.XFlush.argtypes = [ctypes.c_void_p]


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("min_width", ctypes.c_int), ("min_height", ctypes.c_int),
                ("max_width", ctypes.c_int), ("max_height", ctypes.c_int), ("width_inc", ctypes.c_int),
                ("height_inc", ctypes.c_int), ("min_aspect", ctypes.c_int * 2), ("max_aspect", ctypes.c_int * 2),
                ("base_width", ctypes.c_int), ("base_height", ctypes.c_int), ("win_gravity", ctypes.c_int)]


class WMHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("input", ctypes.c_int), ("initial_state", ctypes.c_int),
                ("icon_pixmap", ctypes.c_ulong), ("icon_window", ctypes.c_ulong), ("icon_x", ctypes.c_int),
                ("icon_y", ctypes.c_int), ("icon_mask", ctypes.c_ulong), ("window_group", ctypes.c_ulong)]


d = xl.XOpenDisplay(None)
if not d:
    sys.exit("typing window: no X display")
win = xl.XCreateSimpleWindow(d, xl.XDefaultRootWindow(d), x, y, w, h, 0, 0, colour)
xl.XStoreName(d, win, b"kepo-e2e-typing")
# The window managers honour a place the user asked for (USPosition, USSize).
hints = SizeHints(flags=1 | 2, x=x, y=y, width=w, height=h)
xl.XSetWMNormalHints(d, win, ctypes.byref(hints))
wm = WMHints(flags=1, input=1)
xl.XSetWMHints(d, win, ctypes.byref(wm))
KEY_PRESS, KEY_PRESS_MASK, EXPOSURE_MASK = 2, 1, 1 << 15
xl.XSelectInput(d, win, KEY_PRESS_MASK | EXPOSURE_MASK)
xl.XMapWindow(d, win)
xl.XFlush(d)
event = (ctypes.c_long * 24)()
text = ctypes.create_string_buffer(16)
with open(out, "ab", buffering=0) as f:
    while True:
        xl.XNextEvent(d, event)
        if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == KEY_PRESS:
            n = xl.XLookupString(event, text, 16, None, None)
            if n > 0:
                f.write(text.raw[:n])
