"""The screen of $DISPLAY as libX11 gives it, for the scripts that read
pixels off it: much faster than ImageMagick's import under a compositing
window manager."""
import ctypes
import sys

xl = ctypes.cdll.LoadLibrary("libX11.so.6")
xl.XOpenDisplay.restype = ctypes.c_void_p
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ctypes.c_ulong
xl.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xl.XDefaultScreen.argtypes = [ctypes.c_void_p]
xl.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
xl.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
xl.XGetImage.restype = ctypes.c_void_p
xl.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab(who, box=None):
    """The box (w, h, x, y) of the screen, the whole screen where none is
    given, as (bytes, bytes a row, w, h): 32 bits a pixel, little-endian
    xRGB. Ends the script, `who` saying why, where it cannot."""
    d = xl.XOpenDisplay(None)
    if not d:
        sys.exit(f"{who}: no X display")
    if box is None:
        screen = xl.XDefaultScreen(d)
        box = (xl.XDisplayWidth(d, screen), xl.XDisplayHeight(d, screen), 0, 0)
    w, h, x, y = box
    ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2
    img = ctypes.cast(xl.XGetImage(d, xl.XDefaultRootWindow(d), x, y, w, h, ALL_PLANES, Z_PIXMAP),
                      ctypes.POINTER(XImage)).contents
    if img.bits_per_pixel != 32:
        sys.exit(f"{who}: the screen is not 32 bits a pixel")
    return ctypes.string_at(img.data, img.bytes_per_line * h), img.bytes_per_line, w, h
