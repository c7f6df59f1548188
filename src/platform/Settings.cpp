/*
 * Reads the Telegram settings from an ini file in a given folder and sums up their state in one
 * line for the user. LerConfiguracao takes each value as trimmed text, checks it and records the
 * outcome in a TTelegramConfig. TextoStatusTelegram builds its line from that record alone,
 * without reading the file again. A value left out and a value refused are recorded apart, because
 * the status names them differently.
 */
#include "platform/Settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>


namespace {

// QSettings turns "a,b" into a list; we want the text as written.
QString LerTexto(const QSettings &XIni, const QString &XChave)
{
    const QVariant TmpValor = XIni.value(XChave);
    if (TmpValor.typeId() == QMetaType::QStringList)
        return TmpValor.toStringList().join(u',').trimmed();
    // A missing key gives an empty text, so callers see it just as they see a blank value.
    return TmpValor.toString().trimmed();
}

bool ApiUrlValida(const QString &XUrl)
{
    const QUrl TmpUrl(XUrl, QUrl::StrictMode);
    return TmpUrl.isValid() && TmpUrl.scheme() == u"https" && !TmpUrl.host().isEmpty() &&
           TmpUrl.userInfo().isEmpty() && !TmpUrl.hasQuery() && !TmpUrl.hasFragment();
}

} // namespace

bool ValidarChatId(const QString &XTexto, int64_t *XChatId)
{
    const qsizetype TmpInicio = XTexto.startsWith(u'-') ? 1 : 0;
    // Refuses an empty text and a lone "-". The longest 64-bit value, -9223372036854775808, has
    // exactly 20 characters.
    if (XTexto.size() == TmpInicio || XTexto.size() > 20)
        return false;
    // Checked by hand because toLongLong would also take a leading "+" and surrounding spaces.
    for (qsizetype I = TmpInicio; I < XTexto.size(); ++I)
        if (XTexto[I] < u'0' || XTexto[I] > u'9')
            return false;
    bool TmpOk = false;
    const qlonglong TmpValor = XTexto.toLongLong(&TmpOk, 10);
    if (!TmpOk)
        return false; // out of the 64-bit range
    // Written only on success: after a refusal the caller's value is as it was. Null serves to
    // check without keeping the number.
    if (XChatId)
        *XChatId = TmpValor;
    return true;
}

bool ValidarToken(const QString &XTexto)
{
    if (XTexto.isEmpty() || XTexto.size() > 256)
        return false;
    for (const QChar C : XTexto) {
        // Plain ASCII ranges: isLetterOrNumber would let accented letters through. Characters that
        // would change a URL's path, such as "/", "?" and "%", are refused.
        const bool TmpOk = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
                           C == u':' || C == u'_' || C == u'-';
        if (!TmpOk)
            return false;
    }
    return true;
}

TTelegramConfig LerConfiguracao(const QString &XDiretorio)
{
    TTelegramConfig TmpConfig;
    const QDir TmpDir(XDiretorio);
    TmpConfig.FArquivo = TmpDir.absoluteFilePath(QStringLiteral("Velmora.ini"));
    const QFileInfo TmpInfo(TmpConfig.FArquivo);
    TmpConfig.FArquivoExiste = TmpInfo.isFile() && TmpInfo.isReadable();
    if (!TmpConfig.FArquivoExiste)
        return TmpConfig;

    QSettings TmpIni(TmpConfig.FArquivo, QSettings::IniFormat);
    TmpIni.beginGroup(QStringLiteral("Telegram"));

    const QString TmpToken1 = LerTexto(TmpIni, QStringLiteral("Token1"));
    const QString TmpToken2 = LerTexto(TmpIni, QStringLiteral("Token2"));
    // An empty token counts as missing, not as invalid. A refused one is not copied to the config,
    // only flagged.
    TmpConfig.FToken1Invalido = !TmpToken1.isEmpty() && !ValidarToken(TmpToken1);
    TmpConfig.FToken2Invalido = !TmpToken2.isEmpty() && !ValidarToken(TmpToken2);
    if (!TmpConfig.FToken1Invalido)
        TmpConfig.FToken1 = TmpToken1.toStdString();
    if (!TmpConfig.FToken2Invalido)
        TmpConfig.FToken2 = TmpToken2.toStdString();

    const QString TmpChat = LerTexto(TmpIni, QStringLiteral("ChatId"));
    TmpConfig.FChatIdPresente = !TmpChat.isEmpty();
    TmpConfig.FChatIdValido = ValidarChatId(TmpChat, &TmpConfig.FChatId);

    QString TmpUrl = LerTexto(TmpIni, QStringLiteral("ApiUrl"));
    if (!TmpUrl.isEmpty()) {
        if (!TmpUrl.endsWith(u'/'))
            TmpUrl += u'/';
        TmpConfig.FApiUrlValida = ApiUrlValida(TmpUrl);
        // Kept even when refused, so FApiUrlValida must be looked at before use.
        TmpConfig.FApiUrl = TmpUrl.toStdString();
    }

    const QString TmpCa = LerTexto(TmpIni, QStringLiteral("CaFile"));
    if (!TmpCa.isEmpty()) {
        // A relative path is taken from the folder of the ini file.
        const QString TmpCaAbs = QDir::cleanPath(TmpDir.absoluteFilePath(TmpCa));
        const QFileInfo TmpCaInfo(TmpCaAbs);
        TmpConfig.FCaFile = TmpCaAbs.toStdString();
        TmpConfig.FCaFileLegivel = TmpCaInfo.isFile() && TmpCaInfo.isReadable();
    }
    return TmpConfig;
}

QString TextoStatusTelegram(const TTelegramConfig &XConfig)
{
    if (!XConfig.FArquivoExiste)
        return QStringLiteral("Telegram não configurado: %1 não encontrado").arg(XConfig.FArquivo);

    QStringList TmpFaltas;
    QStringList TmpFaltando;
    // A refused token is not listed as missing, since it gets its own entry below.
    if (!XConfig.Bot1Configurado() && !XConfig.FToken1Invalido)
        TmpFaltando << QStringLiteral("Token1");
    if (!XConfig.Bot2Configurado() && !XConfig.FToken2Invalido)
        TmpFaltando << QStringLiteral("Token2");
    if (!XConfig.FChatIdPresente)
        TmpFaltando << QStringLiteral("ChatId");
    if (!TmpFaltando.isEmpty()) {
        QString TmpTexto = QStringLiteral("falta ") + TmpFaltando.first();
        // Three missing names read "falta Token1, Token2 e ChatId"; two are joined by " e " alone.
        for (qsizetype I = 1; I < TmpFaltando.size(); ++I)
            TmpTexto += (I + 1 == TmpFaltando.size() ? QStringLiteral(" e ") : QStringLiteral(", ")) + TmpFaltando[I];
        TmpFaltas << TmpTexto;
    }
    if (XConfig.FToken1Invalido)
        TmpFaltas << QStringLiteral("Token1 inválido");
    if (XConfig.FToken2Invalido)
        TmpFaltas << QStringLiteral("Token2 inválido");
    if (XConfig.FChatIdPresente && !XConfig.FChatIdValido)
        TmpFaltas << QStringLiteral("ChatId inválido");
    if (!XConfig.FApiUrlValida)
        TmpFaltas << QStringLiteral("ApiUrl inválido (use https://)");
    if (!XConfig.FCaFileLegivel)
        TmpFaltas << QStringLiteral("CaFile ilegível");

    if (TmpFaltas.isEmpty()) {
        const int TmpBots = (XConfig.Bot1Configurado() ? 1 : 0) + (XConfig.Bot2Configurado() ? 1 : 0);
        return TmpBots == 1 ? QStringLiteral("Telegram configurado (1 bot)")
                            : QStringLiteral("Telegram configurado (%1 bots)").arg(TmpBots);
    }
    const QString TmpPrefixo =
        XConfig.Configurado() ? QStringLiteral("Telegram: ") : QStringLiteral("Telegram não configurado: ");
    return TmpPrefixo + TmpFaltas.join(QStringLiteral("; ")) + QStringLiteral(" em ") + XConfig.FArquivo;
}
