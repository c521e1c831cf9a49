#ifndef VX_PRINTF_H
#define VX_PRINTF_H

/*
 * vx_printf: a printf-style formatter writing to file descriptor 1, one
 * write per byte, with no buffering.  Conversions: d i u x X c s p %, with
 * the flags # 0 - space + ', field width, precision, '*' for either, and
 * the length modifiers h (no effect) and l.  Returns the number of bytes
 * written, or -1 when a conversion cannot be made (e f g n; flags, width,
 * precision or a length modifier followed by an unknown conversion
 * character or by the end of the format; a width or precision an int cannot
 * hold, errno EOVERFLOW; an allocation failure), when a write fails, or when
 * the format is null; what came before the failure has already been
 * written.  An unknown conversion character straight after the % (%q, %zu)
 * and a lone % at the end are written as they stand; ll reads like l.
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
