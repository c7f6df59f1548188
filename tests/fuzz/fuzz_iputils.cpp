// The IPv4 text functions against the C library's own parser: an accepted
// text normalises to one that parses to the same value.
#include "core/monitor/IPUtils.h"
#include "Verificar.h"

#include <QString>
#include <QStringList>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace {

// inet_pton refuses leading zeros, which we allow: they are taken off each
// number first. Only ASCII digits and dots reach it.
bool Referencia(const QString &XTexto, uint32_t &XValor)
{
    for (const QChar C : XTexto)
        if (C != u'.' && (C < u'0' || C > u'9'))
            return false;
    QStringList TmpPartes = XTexto.split(u'.');
    for (QString &TmpParte : TmpPartes) {
        qsizetype TmpZeros = 0;
        while (TmpZeros + 1 < TmpParte.size() && TmpParte[TmpZeros] == u'0')
            ++TmpZeros;
        TmpParte.remove(0, TmpZeros);
    }
    in_addr TmpEndereco{};
    if (inet_pton(AF_INET, TmpPartes.join(u'.').toLatin1().constData(), &TmpEndereco) != 1)
        return false;
    XValor = ntohl(TmpEndereco.s_addr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    const QString TmpTexto = QString::fromUtf8(reinterpret_cast<const char *>(XDados), qsizetype(XTam));
    uint32_t TmpReferencia = 0;
    const bool TmpAceito = IsIPAdress(TmpTexto);
    VERIFICAR(TmpAceito == Referencia(TmpTexto, TmpReferencia));
    if (TmpAceito) {
        const uint32_t TmpValor = IPToCardinal(StrToIP(TmpTexto));
        VERIFICAR(TmpValor == TmpReferencia);
        // The normal form: accepted, the same value, and its own normal form.
        const QString TmpNormal = IPToStr(CardinalToIP(TmpValor));
        VERIFICAR(IsIPAdress(TmpNormal));
        VERIFICAR(IPToCardinal(StrToIP(TmpNormal)) == TmpValor);
        VERIFICAR(IPToStr(StrToIP(TmpNormal)) == TmpNormal);
        in_addr TmpEndereco{};
        VERIFICAR(inet_pton(AF_INET, TmpNormal.toLatin1().constData(), &TmpEndereco) == 1);
        VERIFICAR(ntohl(TmpEndereco.s_addr) == TmpValor);
    }
    // And from the number side: any 32 bits make a text that comes back whole.
    if (XTam >= 4) {
        uint32_t TmpNumero = 0;
        std::memcpy(&TmpNumero, XDados, 4);
        const QString TmpDoNumero = IPToStr(CardinalToIP(TmpNumero));
        VERIFICAR(IsIPAdress(TmpDoNumero));
        VERIFICAR(IPToCardinal(StrToIP(TmpDoNumero)) == TmpNumero);
    }
    return 0;
}
