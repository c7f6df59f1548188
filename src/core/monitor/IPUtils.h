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
// Only for texts that passed IsIPAdress.
TIPAdresse StrToIP(const QString &Value);
QString IPToStr(const TIPAdresse &Adresse);
uint32_t IPToCardinal(const TIPAdresse &Adresse);
TIPAdresse CardinalToIP(uint32_t Value);
