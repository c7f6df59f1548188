#include "core/monitor/IPUtils.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <iterator>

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

// The dotted tail of an IPv6 text: four decimal numbers up to 255 with no
// leading zeros (as inet_pton takes them), two groups' worth of bits.
bool EmbeddedIPv4(QStringView Texto, uint16_t &Alto, uint16_t &Baixo)
{
    const auto Partes = Texto.split(u'.');
    if (Partes.size() != 4)
        return false;
    uint32_t Valor = 0;
    for (QStringView Parte : Partes) {
        if (Parte.isEmpty() || Parte.size() > 3 || (Parte.size() > 1 && Parte[0] == u'0'))
            return false;
        int Numero = 0;
        for (QChar C : Parte) {
            if (C < u'0' || C > u'9')
                return false;
            Numero = Numero * 10 + (C.unicode() - u'0');
        }
        if (Numero > 255)
            return false;
        Valor = (Valor << 8) | uint32_t(Numero);
    }
    Alto = uint16_t(Valor >> 16);
    Baixo = uint16_t(Valor);
    return true;
}

int HexValue(QChar C)
{
    if (C >= u'0' && C <= u'9')
        return C.unicode() - u'0';
    if (C >= u'a' && C <= u'f')
        return C.unicode() - u'a' + 10;
    if (C >= u'A' && C <= u'F')
        return C.unicode() - u'A' + 10;
    return -1;
}

// Groups of a list of "h16" texts separated by ':' (empty list for an empty
// text); false on anything else. A dotted tail is allowed where Tail says.
bool Grupos(QStringView Texto, bool Tail, QList<uint16_t> &Saida)
{
    if (Texto.isEmpty())
        return true;
    const auto Partes = Texto.split(u':');
    for (qsizetype I = 0; I < Partes.size(); ++I) {
        const QStringView Parte = Partes[I];
        if (Tail && I == Partes.size() - 1 && Parte.contains(u'.')) {
            uint16_t Alto = 0, Baixo = 0;
            if (!EmbeddedIPv4(Parte, Alto, Baixo))
                return false;
            Saida << Alto << Baixo;
            continue;
        }
        if (Parte.isEmpty() || Parte.size() > 4)
            return false;
        int Valor = 0;
        for (QChar C : Parte) {
            const int H = HexValue(C);
            if (H < 0)
                return false;
            Valor = Valor * 16 + H;
        }
        Saida << uint16_t(Valor);
    }
    return true;
}

// The eight groups of an IPv6 text, or false.
bool ParseIPv6(const QString &Texto, uint16_t (&Saida)[8])
{
    const qsizetype Duplo = Texto.indexOf(QStringLiteral("::"));
    QList<uint16_t> Antes, Depois;
    if (Duplo < 0) {
        if (!Grupos(Texto, true, Antes) || Antes.size() != 8)
            return false;
    } else {
        // A second "::" or a third ':' leaves an empty group behind, refused there.
        const QStringView Resto = QStringView(Texto).mid(Duplo + 2);
        if (!Grupos(QStringView(Texto).left(Duplo), false, Antes) || !Grupos(Resto, true, Depois))
            return false;
        // "::" stands for at least one group.
        if (Antes.size() + Depois.size() > 7)
            return false;
    }
    std::fill(std::begin(Saida), std::end(Saida), uint16_t(0));
    for (qsizetype I = 0; I < Antes.size(); ++I)
        Saida[I] = Antes[I];
    for (qsizetype I = 0; I < Depois.size(); ++I)
        Saida[8 - Depois.size() + I] = Depois[I];
    return true;
}

} // namespace

bool IsIPv6Adress(const QString &Value)
{
    uint16_t Grupo[8];
    return ParseIPv6(Value, Grupo);
}

QString NormalizarIPv6(const QString &Value)
{
    uint16_t Grupo[8];
    if (!ParseIPv6(Value, Grupo))
        return QString();

    // IPv4-mapped: ::ffff:a.b.c.d
    if (Grupo[0] == 0 && Grupo[1] == 0 && Grupo[2] == 0 && Grupo[3] == 0 && Grupo[4] == 0 && Grupo[5] == 0xffff)
        return QStringLiteral("::ffff:%1.%2.%3.%4")
            .arg(Grupo[6] >> 8)
            .arg(Grupo[6] & 0xff)
            .arg(Grupo[7] >> 8)
            .arg(Grupo[7] & 0xff);

    // Longest run of zero groups, the first one on a tie; a lone zero stays.
    int Inicio = -1, Tamanho = 0;
    for (int I = 0; I < 8;) {
        if (Grupo[I] != 0) {
            ++I;
            continue;
        }
        int J = I;
        while (J < 8 && Grupo[J] == 0)
            ++J;
        if (J - I > Tamanho) {
            Inicio = I;
            Tamanho = J - I;
        }
        I = J;
    }
    if (Tamanho < 2)
        Inicio = -1;

    QString Texto;
    for (int I = 0; I < 8; ++I) {
        if (I == Inicio) {
            Texto += QStringLiteral("::");
            I += Tamanho - 1;
            continue;
        }
        if (!Texto.isEmpty() && !Texto.endsWith(u':'))
            Texto += u':';
        Texto += QString::number(Grupo[I], 16);
    }
    return Texto;
}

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
