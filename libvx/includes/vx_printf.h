#ifndef VX_PRINTF_H
#define VX_PRINTF_H

/*
 * vx_printf: a printf-style formatter writing to file descriptor 1, one
 * write per byte, with no buffering.  Conversions: d i u x X c s p %, with
 * the flags # 0 - space + ', field width, precision, '*' for either, and
 * the length modifiers h (no effect) and l.  Returns the number of bytes
 * written, or -1 when a conversion cannot be made (e f g n, a missing
 * conversion character, or an allocation failure); what came before the
 * failing conversion has already been written.
 */

#ifdef __cplusplus
extern "C" {
#endif

int vx_printf(const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
