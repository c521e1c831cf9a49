#ifndef LIBVX_H
#define LIBVX_H

/*
 * libvx: strings, memory, number text and unbuffered output.
 *
 * Strings are NUL-terminated.  A routine that returns a new string or block
 * allocates it with malloc and the caller releases it with free; a routine
 * whose name ends in _free releases strings it is given: vx_concat_free
 * both, always; vx_convertbase_free its number, once it has succeeded.
 * Failures are reported by return value: a null pointer (vx_printf: -1).
 */

#include <stddef.h>

#include "vx_printf.h"

#ifdef __cplusplus
#define VX_NODISCARD [[nodiscard]]
extern "C" {
#else
#define VX_NODISCARD __attribute__((warn_unused_result))
#endif

/* Strings and memory */
size_t vx_strlen(const char *str);
char *vx_strchr(const char *s, int c);
char *vx_strchrset(const char *s, const char *set);
VX_NODISCARD char *vx_strdup(const char *src);
int vx_strcmp(const char *s1, const char *s2);
VX_NODISCARD char *vx_strnew(size_t size);
VX_NODISCARD void *vx_memalloc(size_t size);
void *vx_memset(void *b, int c, size_t len);
void *vx_memmove(void *dst, const void *src, size_t len);
void vx_bzero(void *s, size_t n);
VX_NODISCARD char *vx_concat_free(char *str1, char *str2);

/* Number text */
int vx_atoi(const char *str);
VX_NODISCARD char *vx_itoa(long n);
VX_NODISCARD char *vx_utoa(unsigned long n);
VX_NODISCARD char *vx_convertbase_free(char *nbr, const char *base_from, const char *base_to);

/* Character and number output, one write per byte */
void vx_putchar(char c);
void vx_putchar_fd(char c, int fd);
void vx_putstr_fd(const char *s, int fd);
void vx_putnbr_fd(int n, int fd);
void vx_putnbrendl_fd(int n, int fd);
void vx_putnbrendl(int n);
void vx_putnbrbase(int nbr, const char *base);

#ifdef __cplusplus
}
#endif

#endif
