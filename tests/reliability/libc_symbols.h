/*
 * The C library's own symbols behind the names the shims wrap. With 64-bit file offsets on a
 * 32-bit system the headers turn open into open64 and lseek into lseek64, and with 64-bit times
 * fstat into __fstat64_time64: a shim's definition of open is then one of open64, and the next
 * definition has to be looked up under that symbol, since "open" there is the entry point with
 * 32-bit offsets. Where the plain names are not redirected (64-bit systems), the 64-bit names are
 * symbols of their own, which the shims define as well (ZAV_SEPARATE_64_NAMES); where they are,
 * the entry points with 32-bit offsets or times are left alone, since nothing built here calls
 * them.
 */
#ifndef ZAV_TESTS_RELIABILITY_LIBC_SYMBOLS_H
#define ZAV_TESTS_RELIABILITY_LIBC_SYMBOLS_H

#include <features.h>

#ifndef __USE_FILE_OFFSET64
#define ZAV_SEPARATE_64_NAMES 1
#endif

/* open, openat, lseek, mmap: the 64-bit form, which every system has under this name (on 64-bit
 * systems as another name of the plain one). */
#define ZAV_OFFSET_SYMBOL(name) #name "64"

/* stat, lstat, fstat: a structure that holds times as well as sizes. */
#ifdef __USE_TIME_BITS64
#define ZAV_STAT_SYMBOL(name) "__" #name "64_time64"
#elif defined(__USE_FILE_OFFSET64)
#define ZAV_STAT_SYMBOL(name) #name "64"
#else
#define ZAV_STAT_SYMBOL(name) #name
#endif

/* fcntl: its struct flock holds offsets, and with 64-bit times the C library's entry point is
 * another one again. */
#ifdef __USE_TIME_BITS64
#define ZAV_FCNTL_SYMBOL "__fcntl_time64"
#elif defined(__USE_FILE_OFFSET64)
#define ZAV_FCNTL_SYMBOL "fcntl64"
#else
#define ZAV_FCNTL_SYMBOL "fcntl"
#endif

#endif
