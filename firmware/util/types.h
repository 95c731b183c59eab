// Base types shared by every firmware module.
#pragma once

#include <stdint.h>

typedef uint8_t UCHAR;
typedef int8_t SCHAR;
typedef uint16_t USHORT;
typedef int16_t SSHORT;
typedef uint32_t ULONG;
typedef int32_t SLONG;

// A halfword and a word of a byte buffer (a frame, a header), read or
// written in place where the offset keeps them aligned.
typedef USHORT __attribute__((may_alias)) AliasUSHORT;
typedef ULONG __attribute__((may_alias)) AliasULONG;

#define NIL nullptr

constexpr UCHAR TRUE = 1;
constexpr UCHAR FALSE = 0;

static_assert(sizeof(UCHAR) == 1 && sizeof(SCHAR) == 1, "8-bit types");
static_assert(sizeof(USHORT) == 2 && sizeof(SSHORT) == 2, "16-bit types");
static_assert(sizeof(ULONG) == 4 && sizeof(SLONG) == 4, "32-bit types");
