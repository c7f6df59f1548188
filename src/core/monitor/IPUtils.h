#pragma once

#include <QString>
#include <cstdint>

// An IPv4 address, Oct1 being the most significant number of the dotted form.
struct TIPAdresse {
    uint8_t Oct1 = 0;
    uint8_t Oct2 = 0;
    uint8_t Oct3 = 0;
    uint8_t Oct4 = 0;
};

// Whether Value is a dotted IPv4 address: digits and exactly three dots, four
// non-empty numbers of at most 255 each (leading zeros allowed).
bool IsIPAdress(const QString &Value);
// Whether Value is an IPv6 address in text (RFC 4291 2.2): up to eight groups
// of 1 to 4 hex digits, at most one "::", optionally ending in a dotted IPv4
// address without leading zeros ("::ffff:192.0.2.1"). The same texts the
// platform's probe parses; no zone ("fe80::1%eth0"), brackets or blanks.
bool IsIPv6Adress(const QString &Value);
// The canonical text of an IPv6 address (RFC 5952): lower case, no leading
// zeros, the longest run of two or more zero groups (the first of equal
// ones) as "::", IPv4-mapped addresses as "::ffff:a.b.c.d". Empty when
// Value is not an IPv6 address.
QString NormalizarIPv6(const QString &Value);
// Only for texts that passed IsIPAdress.
TIPAdresse StrToIP(const QString &Value);
QString IPToStr(const TIPAdresse &Adresse);
uint32_t IPToCardinal(const TIPAdresse &Adresse);
TIPAdresse CardinalToIP(uint32_t Value);
