#ifndef VX_PRINTF_H
#define VX_PRINTF_H

/*
 * vx_printf: a printf-style formatter writing to file descriptor 1, one
 * write per byte, with no buffering; it returns the bytes written, or -1
 * with errno set.  Conversions: d i o u x X b B c C s S p %.  Flags, width,
 * precision, length modifiers, the errors and every difference from printf
 * are in libvx(3).
 */

/*
 * The compiler checks each call's arguments against its format as it would
 * for printf.  It also flags the few uses where vx_printf deliberately
 * differs from printf (such as %#d); a caller who means one of those wraps
 * the call in
 *     #pragma GCC diagnostic push
 *     #pragma GCC diagnostic ignored "-Wformat"
 *     ...
 *     #pragma GCC diagnostic pop
 * which GCC and Clang both understand.
 */
#if defined(__GNUC__) || defined(__clang__)
#define VX_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define VX_PRINTF_FORMAT
#endif

#ifdef __cplusplus
extern "C" {
#endif

int vx_printf(const char *format, ...) VX_PRINTF_FORMAT;

#ifdef __cplusplus
}
#endif

#endif
