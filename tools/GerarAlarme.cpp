// Writes the alarm sound (a two-tone siren) as a 16-bit mono PCM WAV file.
// Run at build time; the output depends on nothing but this code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t CTaxa = 44100;
constexpr int CTons = 8;                         // alternating tones
constexpr std::uint32_t CAmostrasPorTom = 6615;  // 0.15 s each, 1.2 s in all
constexpr std::uint32_t CRampa = 220;            // ~5 ms fade, so no tone starts or ends with a click
constexpr double CFrequencias[2] = {960.0, 770.0};
constexpr double CAmplitude = 0.6 * 32767.0;

void Por16(std::vector<unsigned char> &XBuf, std::uint16_t XValor)
{
    XBuf.push_back(XValor & 0xff);
    XBuf.push_back(XValor >> 8);
}

void Por32(std::vector<unsigned char> &XBuf, std::uint32_t XValor)
{
    for (int TmpI = 0; TmpI < 4; ++TmpI)
        XBuf.push_back((XValor >> (8 * TmpI)) & 0xff);
}

void PorTexto(std::vector<unsigned char> &XBuf, const char *XTexto)
{
    for (int TmpI = 0; TmpI < 4; ++TmpI)
        XBuf.push_back(static_cast<unsigned char>(XTexto[TmpI]));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }

    const std::uint32_t TmpTotal = CTons * CAmostrasPorTom;
    const std::uint32_t TmpBytesDados = TmpTotal * 2;
    std::vector<unsigned char> TmpBuf;
    TmpBuf.reserve(44 + TmpBytesDados);

    PorTexto(TmpBuf, "RIFF");
    Por32(TmpBuf, 36 + TmpBytesDados);
    PorTexto(TmpBuf, "WAVE");
    PorTexto(TmpBuf, "fmt ");
    Por32(TmpBuf, 16);
    Por16(TmpBuf, 1); // PCM
    Por16(TmpBuf, 1); // mono
    Por32(TmpBuf, CTaxa);
    Por32(TmpBuf, CTaxa * 2); // bytes per second
    Por16(TmpBuf, 2);         // bytes per frame
    Por16(TmpBuf, 16);        // bits per sample
    PorTexto(TmpBuf, "data");
    Por32(TmpBuf, TmpBytesDados);

    for (int TmpTom = 0; TmpTom < CTons; ++TmpTom) {
        const double TmpPasso = 2.0 * std::numbers::pi * CFrequencias[TmpTom % 2] / CTaxa;
        for (std::uint32_t TmpI = 0; TmpI < CAmostrasPorTom; ++TmpI) {
            const std::uint32_t TmpBorda = std::min(TmpI, CAmostrasPorTom - 1 - TmpI);
            const double TmpGanho = TmpBorda < CRampa ? double(TmpBorda) / CRampa : 1.0;
            const double TmpValor = CAmplitude * TmpGanho * std::sin(TmpPasso * TmpI);
            Por16(TmpBuf, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(TmpValor))));
        }
    }

    std::FILE *TmpArq = std::fopen(argv[1], "wb");
    if (!TmpArq) {
        std::perror(argv[1]);
        return 1;
    }
    const bool TmpOk = std::fwrite(TmpBuf.data(), 1, TmpBuf.size(), TmpArq) == TmpBuf.size();
    if (std::fclose(TmpArq) != 0 || !TmpOk) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
