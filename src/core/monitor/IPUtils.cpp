#include "core/monitor/IPUtils.h"

#include <QStringList>

namespace {

// Value of a run of decimal digits, or -1 when it exceeds 255. Works for any
// length, so 300 digits are simply not an octet.
int OctetValue(const QString &Texto)
{
    qsizetype I = 0;
    while (I < Texto.size() - 1 && Texto[I] == u'0')
        ++I;
    if (Texto.size() - I > 3)
        return -1;
    int Valor = 0;
    for (; I < Texto.size(); ++I)
        Valor = Valor * 10 + (Texto[I].unicode() - u'0');
    return Valor <= 255 ? Valor : -1;
}

} // namespace

bool IsIPAdress(const QString &Value)
{
    if (Value.trimmed().isEmpty())
        return false;
    for (QChar C : Value) {
        if (C != u'.' && (C < u'0' || C > u'9'))
            return false;
    }
    const QStringList Octetos = Value.split(u'.');
    if (Octetos.size() != 4)
        return false;
    for (const QString &Octeto : Octetos) {
        if (Octeto.isEmpty() || OctetValue(Octeto) < 0)
            return false;
    }
    return true;
}

TIPAdresse StrToIP(const QString &Value)
{
    const QStringList Octetos = Value.split(u'.');
    TIPAdresse Result;
    if (Octetos.size() != 4)
        return Result;
    auto Byte = [&](int I) { return static_cast<uint8_t>(qMax(0, OctetValue(Octetos[I]))); };
    Result.Oct1 = Byte(0);
    Result.Oct2 = Byte(1);
    Result.Oct3 = Byte(2);
    Result.Oct4 = Byte(3);
    return Result;
}

QString IPToStr(const TIPAdresse &Adresse)
{
    return QStringLiteral("%1.%2.%3.%4").arg(Adresse.Oct1).arg(Adresse.Oct2).arg(Adresse.Oct3).arg(Adresse.Oct4);
}

uint32_t IPToCardinal(const TIPAdresse &Adresse)
{
    return (uint32_t(Adresse.Oct1) << 24) | (uint32_t(Adresse.Oct2) << 16) | (uint32_t(Adresse.Oct3) << 8) |
           uint32_t(Adresse.Oct4);
}

TIPAdresse CardinalToIP(uint32_t Value)
{
    return {uint8_t(Value >> 24), uint8_t(Value >> 16), uint8_t(Value >> 8), uint8_t(Value)};
}
