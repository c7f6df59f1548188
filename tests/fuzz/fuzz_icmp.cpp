// The ICMP reply check on any datagram, against the rule written out plainly.
//
// Input: one byte for the socket kind (even: ping, odd: raw), one for the
// payload size (0-63), the request's identifier and sequence number (4
// bytes) and payload, then the datagram as it came from the socket.
#include "Verificar.h"
#include "platform/PingSend.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Ones' complement sum of 16-bit words, folded.
uint16_t Soma(const uint8_t *XDados, size_t XTam)
{
    uint64_t TmpSoma = 0;
    for (size_t I = 0; I < XTam; I += 2)
        TmpSoma += uint32_t(XDados[I]) << 8 | (I + 1 < XTam ? XDados[I + 1] : 0);
    while (TmpSoma > 0xffff)
        TmpSoma = (TmpSoma & 0xffff) + (TmpSoma >> 16);
    return uint16_t(TmpSoma);
}

bool Referencia(bool XRaw, const std::vector<uint8_t> &XDatagrama, const std::vector<uint8_t> &XPedido)
{
    size_t TmpInicio = 0;
    if (XRaw) {
        // An IPv4 header, 20 to 60 bytes as its length field says.
        if (XDatagrama.size() < 20 || XDatagrama[0] >> 4 != 4 || (XDatagrama[0] & 0xf) < 5)
            return false;
        TmpInicio = size_t(XDatagrama[0] & 0xf) * 4;
    }
    if (XDatagrama.size() < TmpInicio || XDatagrama.size() - TmpInicio != XPedido.size())
        return false;
    const uint8_t *TmpIcmp = XDatagrama.data() + TmpInicio;
    // Echo reply, code 0, and from the identifier on exactly what we sent.
    if (TmpIcmp[0] != 0 || TmpIcmp[1] != 0)
        return false;
    for (size_t I = 4; I < XPedido.size(); ++I)
        if (TmpIcmp[I] != XPedido[I])
            return false;
    return !XRaw || Soma(TmpIcmp, XPedido.size()) == 0xffff;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    if (XTam < 6)
        return 0;
    const bool TmpRaw = XDados[0] & 1;
    const size_t TmpCarga = XDados[1] % 64;
    if (XTam < 6 + TmpCarga)
        return 0;
    std::vector<uint8_t> TmpPedido{8, 0, 0, 0, XDados[2], XDados[3], XDados[4], XDados[5]};
    TmpPedido.insert(TmpPedido.end(), XDados + 6, XDados + 6 + TmpCarga);
    const uint16_t TmpSoma = Checksum(TmpPedido.data(), TmpPedido.size());
    TmpPedido[2] = uint8_t(TmpSoma >> 8);
    TmpPedido[3] = uint8_t(TmpSoma);

    // Exactly as long as received, so a read past its end is caught.
    const std::vector<uint8_t> TmpDatagrama(XDados + 6 + TmpCarga, XDados + XTam);
    const TSocketKind TmpTipo = TmpRaw ? TSocketKind::Raw : TSocketKind::Ping;
    VERIFICAR(IsEchoReply(TmpTipo, TmpDatagrama.data(), TmpDatagrama.size(), TmpPedido) ==
              Referencia(TmpRaw, TmpDatagrama, TmpPedido));

    // The genuine reply, behind an IP header as long as the datagram's first
    // byte asks, is always taken.
    std::vector<uint8_t> TmpResposta = TmpPedido;
    TmpResposta[0] = 0;
    TmpResposta[2] = TmpResposta[3] = 0;
    const uint16_t TmpSomaResposta = Checksum(TmpResposta.data(), TmpResposta.size());
    TmpResposta[2] = uint8_t(TmpSomaResposta >> 8);
    TmpResposta[3] = uint8_t(TmpSomaResposta);
    if (TmpRaw) {
        const size_t TmpCabecalho = 4 * (5 + (TmpDatagrama.empty() ? 0 : TmpDatagrama[0] % 11));
        std::vector<uint8_t> TmpIp(TmpCabecalho, 0);
        TmpIp[0] = uint8_t(0x40 | (TmpCabecalho / 4));
        TmpResposta.insert(TmpResposta.begin(), TmpIp.begin(), TmpIp.end());
    }
    VERIFICAR(IsEchoReply(TmpTipo, TmpResposta.data(), TmpResposta.size(), TmpPedido));
    return 0;
}
