// The Bot API reply handling: any body the server (or a proxy) sends gives
// one error text at most, never the token, never more than 1000 characters.
// The same bytes also drive the masking and the cut directly.
#include "Verificar.h"
#include "core/mensagens/TelegramSender.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string Token = "123456:SEGREDO-abc_XYZ";

class TCliente : public TTelegramSender {
public:
    using TTelegramSender::TTelegramSender;
    std::vector<std::string> FErros;
    int FInfos = 0;

protected:
    void ErrorMessage(const std::string &XMsg) override { FErros.push_back(XMsg); }
    void InfoMessage(const std::string &) override { ++FInfos; }
};

// Masking as plainly as it can be written.
std::string OcultarSimples(std::string XTexto, const std::string &XToken)
{
    if (XToken.empty())
        return XTexto;
    for (size_t TmpPos = XTexto.find(XToken); TmpPos != std::string::npos;
         TmpPos = XTexto.find(XToken, TmpPos + 3))
        XTexto.replace(TmpPos, XToken.size(), "***");
    return XTexto;
}

// Characters of a text that Qt takes for valid UTF-8.
qsizetype Caracteres(const std::string &XTexto)
{
    VERIFICAR(QByteArrayView(XTexto.data(), qsizetype(XTexto.size())).isValidUtf8());
    const QString TmpTexto = QString::fromStdString(XTexto);
    return TmpTexto.toUcs4().size();
}

// CortarTexto keeps its promise for XMax characters.
void VerificarCorte(const std::string &XTexto, size_t XMax)
{
    const std::string TmpCortado = CortarTexto(XTexto, XMax);
    const std::string TmpReticencias = "\xE2\x80\xA6";
    const bool TmpCortou = TmpCortado.size() >= 3 && TmpCortado.compare(TmpCortado.size() - 3, 3, TmpReticencias) == 0 &&
                           Caracteres(TmpCortado) == qsizetype(XMax) + 1;
    VERIFICAR(Caracteres(TmpCortado) <= qsizetype(XMax) + (TmpCortou ? 1 : 0));
    if (QByteArrayView(XTexto.data(), qsizetype(XTexto.size())).isValidUtf8()) {
        // Valid text is only ever cut, at a character boundary.
        const qsizetype TmpTotal = Caracteres(XTexto);
        if (TmpTotal <= qsizetype(XMax)) {
            VERIFICAR(TmpCortado == XTexto);
        } else {
            const std::string TmpInicio = TmpCortado.substr(0, TmpCortado.size() - 3);
            VERIFICAR(TmpCortou && XTexto.compare(0, TmpInicio.size(), TmpInicio) == 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    const std::string TmpCorpo(reinterpret_cast<const char *>(XDados), XTam);

    TCliente TmpCliente(Token);
    const bool TmpOk = TmpCliente.TratarResposta(TmpCorpo);
    // Success exactly as the Bot API defines it, or an empty body.
    const auto TmpJson = nlohmann::ordered_json::parse(TmpCorpo, nullptr, false);
    const bool TmpOkReferencia = TmpCorpo.empty() || (TmpJson.is_object() && TmpJson.contains("ok") &&
                                                      TmpJson["ok"].is_boolean() && TmpJson["ok"].get<bool>());
    VERIFICAR(TmpOk == TmpOkReferencia);
    VERIFICAR(TmpCliente.FErros.size() == (TmpOk ? 0u : 1u));
    VERIFICAR(TmpCliente.FInfos == (TmpOk ? 1 : 0));
    VERIFICAR(TmpCliente.ErrorDescription().find(Token) == std::string::npos);
    if (!TmpOk) {
        const std::string &TmpErro = TmpCliente.FErros.front();
        const std::string TmpPrefixo = "Error request: ";
        VERIFICAR(TmpErro.compare(0, TmpPrefixo.size(), TmpPrefixo) == 0);
        VERIFICAR(TmpErro.find(Token) == std::string::npos);
        VERIFICAR(TmpErro.substr(TmpPrefixo.size()) == CortarTexto(OcultarSimples(TmpCorpo, Token)));
        VERIFICAR(Caracteres(TmpErro) <= qsizetype(TmpPrefixo.size()) + 1001);
    }
    VerificarCorte(TmpCorpo, 1000);

    // The first byte picks a token of up to 15 bytes from the next ones and
    // how many characters to keep; the rest is the text.
    if (XTam >= 1) {
        const size_t TmpTamToken = std::min<size_t>(XDados[0] % 16, XTam - 1);
        const std::string TmpToken(reinterpret_cast<const char *>(XDados) + 1, TmpTamToken);
        const std::string TmpTexto(reinterpret_cast<const char *>(XDados) + 1 + TmpTamToken, XTam - 1 - TmpTamToken);
        VERIFICAR(OcultarToken(TmpTexto, TmpToken) == OcultarSimples(TmpTexto, TmpToken));
        VerificarCorte(TmpTexto, XDados[0] / 16);
    }
    return 0;
}
