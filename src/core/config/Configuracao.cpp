#include "core/config/Configuracao.h"
#include "core/mensagens/TelegramSender.h"
#include "core/comum/ArquivoCompartilhado.h"
#include "core/config/EditorIni.h"
#include "core/config/SintaxeIni.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>

namespace {

// The line of XChave ("Grupo/Chave") in the ini XDados when QSettings cut
// its value at a ";" that belongs to it: the value QSettings read and the
// whole one. The last line of the key counts, as for QSettings.
struct TValorCortado {
    QString FCortado;
    QString FInteiro;
};

std::optional<TValorCortado> ValorCortado(const QByteArray &XDados, const QString &XChave)
{
    std::optional<TValorCortado> TmpValor;
    for (const TLinhaIni &L : LinhasIni(XDados)) {
        if (L.FChave != XChave)
            continue;
        TmpValor.reset();
        if (L.FFim >= XDados.size() || XDados[L.FFim] != ';')
            continue;
        // QSettings skipped the rest of the line as a comment.
        TmpValor = TValorCortado{ValorIni(XDados, L.FIgual + 1, L.FFim, false),
                                 ValorIni(XDados, L.FIgual + 1, FimDaLinha(XDados, L.FFim), true)};
    }
    return TmpValor;
}

} // namespace

QString LerTexto(const QSettings &XIni, const QString &XChave)
{
    const QVariant TmpValor = XIni.value(XChave);
    const QString TmpLido = TmpValor.typeId() == QMetaType::QStringList ? TmpValor.toStringList().join(u',').trimmed()
                                                                       : TmpValor.toString().trimmed();
    // QSettings ends a value at any ";" outside quotes: a hand-written URL
    // such as "…/hook?key=a;b" would lose its end without a word.
    std::string TmpDados;
    if (LerArquivoComum(QFile::encodeName(XIni.fileName()).toStdString(), 1024 * 1024, &TmpDados) !=
            TArquivoComum::Lido ||
        TmpDados.find(';') == std::string::npos)
        return TmpLido;
    const QString TmpChave = (XIni.group() + u'/' + XChave).split(u'/', Qt::SkipEmptyParts).join(u'/');
    const auto TmpCortado = ValorCortado(QByteArray::fromStdString(TmpDados), TmpChave);
    // Another line than the one QSettings read, or a value it changed
    // ("@..."): what it read stands.
    if (!TmpCortado || TmpCortado->FCortado.trimmed() != TmpLido)
        return TmpLido;
    return TmpCortado->FInteiro.trimmed();
}

std::unique_ptr<QSettings> AbrirIni(const QString &XDiretorio)
{
    const QString TmpArquivo = QDir(XDiretorio).absoluteFilePath(QStringLiteral("Velmora.ini"));
    const QFileInfo TmpInfo(TmpArquivo);
    if (!TmpInfo.isFile() || !TmpInfo.isReadable())
        return nullptr;
    return std::make_unique<QSettings>(TmpArquivo, QSettings::IniFormat);
}

QString CaminhoCaFile(const QString &XTexto, const QString &XDiretorio)
{
    // Joined by hand: QDir takes a leading ":" for one of Qt's resources.
    return QDir::cleanPath(XTexto.startsWith(u'/') ? XTexto : QDir(XDiretorio).absolutePath() + u'/' + XTexto);
}

namespace {

bool ApiUrlValida(const QString &XUrl)
{
    const QUrl TmpUrl(XUrl, QUrl::StrictMode);
    // Both parsers must agree: the one that sends it has the last word.
    // Without libcurl nothing is sent at all, and each send says why: the
    // address is not to blame for it.
    return TmpUrl.isValid() && TmpUrl.scheme() == u"https" && !TmpUrl.host().isEmpty() &&
           TmpUrl.userInfo().isEmpty() && !TmpUrl.hasQuery() && !TmpUrl.hasFragment() &&
           (!CurlDisponivel() || UrlValidaParaCurl(XUrl.toStdString()));
}


TArquivoComum Tipo(const struct stat &XInfo)
{
    if (S_ISDIR(XInfo.st_mode))
        return TArquivoComum::Pasta;
    return S_ISREG(XInfo.st_mode) ? TArquivoComum::Lido : TArquivoComum::Especial;
}

} // namespace

bool ValidarChatId(const QString &XTexto, int64_t *XChatId)
{
    const bool TmpNegativo = XTexto.startsWith(u'-');
    const qsizetype TmpInicio = TmpNegativo ? 1 : 0;
    if (XTexto.size() == TmpInicio)
        return false;
    // The value decides, not the length: leading zeros are allowed. Summed
    // towards the sign so that the least value fits as well.
    constexpr int64_t TmpMaior = std::numeric_limits<int64_t>::max();
    constexpr int64_t TmpMenor = std::numeric_limits<int64_t>::min();
    int64_t TmpValor = 0;
    for (qsizetype I = TmpInicio; I < XTexto.size(); ++I) {
        if (XTexto[I] < u'0' || XTexto[I] > u'9')
            return false;
        const int TmpDigito = XTexto[I].unicode() - u'0';
        if (TmpNegativo) {
            if (TmpValor < (TmpMenor + TmpDigito) / 10)
                return false;
            TmpValor = TmpValor * 10 - TmpDigito;
        } else {
            if (TmpValor > (TmpMaior - TmpDigito) / 10)
                return false;
            TmpValor = TmpValor * 10 + TmpDigito;
        }
    }
    if (XChatId)
        *XChatId = TmpValor;
    return true;
}

bool ValidarToken(const QString &XTexto)
{
    if (XTexto.isEmpty() || XTexto.size() > 256)
        return false;
    for (const QChar C : XTexto) {
        const bool TmpOk = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
                           C == u':' || C == u'_' || C == u'-';
        if (!TmpOk)
            return false;
    }
    return true;
}

TArquivoComum LerArquivoComum(const std::string &XCaminho, size_t XMax, std::string *XConteudo, int *XErrno)
{
    const auto Falha = [XErrno](int XErro) {
        if (XErrno)
            *XErrno = XErro;
        return TArquivoComum::Erro;
    };
    struct stat TmpInfo {};
    if (stat(XCaminho.c_str(), &TmpInfo) != 0) {
        const int TmpErro = errno;
        struct stat TmpLink {};
        // A link that leads nowhere is a broken file, not a missing one.
        if (TmpErro == ENOENT && lstat(XCaminho.c_str(), &TmpLink) != 0 && errno == ENOENT)
            return TArquivoComum::Ausente;
        return Falha(TmpErro);
    }
    // Devices are never opened: opening some of them already does something.
    if (Tipo(TmpInfo) != TArquivoComum::Lido)
        return Tipo(TmpInfo);

    const TDescritor TmpArq(open(XCaminho.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (TmpArq.Fd() < 0)
        return Falha(errno);
    // The name may have been given to something else since the check.
    if (fstat(TmpArq.Fd(), &TmpInfo) != 0)
        return Falha(errno);
    if (Tipo(TmpInfo) != TArquivoComum::Lido)
        return Tipo(TmpInfo);
    if (!XConteudo)
        return TArquivoComum::Lido;

    // Bounded by what was read, not by the size the file claims.
    std::string TmpDados;
    char TmpBloco[65536];
    for (;;) {
        const size_t TmpFalta = XMax - TmpDados.size();
        const ssize_t TmpLidos =
            read(TmpArq.Fd(), TmpBloco, TmpFalta < sizeof TmpBloco ? TmpFalta + 1 : sizeof TmpBloco);
        if (TmpLidos < 0) {
            if (errno == EINTR)
                continue;
            return Falha(errno);
        }
        if (TmpLidos == 0)
            break;
        TmpDados.append(TmpBloco, size_t(TmpLidos));
        if (TmpDados.size() > XMax)
            return TArquivoComum::Grande;
    }
    *XConteudo = std::move(TmpDados);
    return TArquivoComum::Lido;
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
    TmpConfig.FNotificarDesktop = TmpIni.value(QStringLiteral("Desktop/Notificar"), true).toBool();
    TmpIni.beginGroup(QStringLiteral("Telegram"));
    TmpConfig.FReenviar = TmpIni.value(QStringLiteral("Reenviar"), false).toBool();
    TmpConfig.FAvisarRetorno = TmpIni.value(QStringLiteral("AvisarRetorno"), false).toBool();

    const QString TmpToken1 = LerTexto(TmpIni, QStringLiteral("Token1"));
    const QString TmpToken2 = LerTexto(TmpIni, QStringLiteral("Token2"));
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
        // The usual address needs no check, and so libcurl is not opened at start.
        TmpConfig.FApiUrlValida = TmpUrl == QLatin1String("https://api.telegram.org/") || ApiUrlValida(TmpUrl);
        TmpConfig.FApiUrl = TmpUrl.toStdString();
    }

    const QString TmpCa = LerTexto(TmpIni, QStringLiteral("CaFile"));
    if (!TmpCa.isEmpty()) {
        const std::string TmpCaNome = QFile::encodeName(CaminhoCaFile(TmpCa, XDiretorio)).toStdString();
        TmpConfig.FCaFileLegivel = LerArquivoComum(TmpCaNome, 0, nullptr) == TArquivoComum::Lido;
        // What cannot be used is not handed on: the bots keep the system's CAs.
        if (TmpConfig.FCaFileLegivel)
            TmpConfig.FCaFile = TmpCaNome;
    }
    return TmpConfig;
}

namespace {

QMutex GMutexGravados;
QHash<QString, QByteArray> GGravados; // by file: what GravarConfiguracao here wrote last

} // namespace

bool GravarConfiguracao(const QString &XDiretorio, const QList<QPair<QString, QString>> &XValores, QString *XErro)
{
    const QString TmpIni = QDir(XDiretorio).absoluteFilePath(QStringLiteral("Velmora.ini"));
    const auto Falhou = [&](const QString &XMotivo) {
        if (XErro)
            *XErro = QStringLiteral("não foi possível gravar %1: %2").arg(TmpIni, XMotivo);
        return false;
    };
    // One copy at a time edits the file as it is now: what another window
    // saved a moment ago stays.
    TTravaArquivo TmpTrava(TmpIni + QStringLiteral(".trava"));
    const TTravado TmpTravado(TmpTrava);
    std::string TmpLido;
    switch (LerArquivoComum(QFile::encodeName(TmpIni).toStdString(), 1024 * 1024, &TmpLido)) {
    case TArquivoComum::Lido:
    case TArquivoComum::Ausente:
        break;
    default:
        return Falhou(QStringLiteral("o arquivo atual não pôde ser lido"));
    }
    const QByteArray TmpAntigo = QByteArray::fromStdString(TmpLido);
    const QByteArray TmpNovo = EditarIni(TmpAntigo, XValores);
    if (XValores.isEmpty())
        return true;

    // Read back as the program reads it before it replaces the file: a line
    // of the file that swallows what follows it (a quote never closed)
    // would hide the new value.
    QTemporaryDir TmpDir;
    if (!TmpDir.isValid())
        return Falhou(TmpDir.errorString());
    const QString TmpCopia = TmpDir.filePath(QStringLiteral("Velmora.ini"));
    {
        QFile F(TmpCopia);
        if (!F.open(QIODevice::WriteOnly) || F.write(TmpNovo) != TmpNovo.size())
            return Falhou(F.errorString());
    }
    const QSettings TmpRelido(TmpCopia, QSettings::IniFormat);
    for (const auto &[TmpChave, TmpValor] : XValores) {
        if (TmpValor.isEmpty() ? TmpRelido.contains(TmpChave) : LerTexto(TmpRelido, TmpChave) != TmpValor.trimmed())
            return Falhou(QStringLiteral("uma linha do arquivo impede alterar %1; corrija-a à mão").arg(TmpChave));
    }
    if (TmpNovo == TmpAntigo)
        return true;
    if (!GravarArquivo(TmpIni, TmpNovo, XErro, 0600))
        return false;
    const QMutexLocker TmpGravados(&GMutexGravados);
    GGravados.insert(QDir::cleanPath(TmpIni), TmpNovo);
    return true;
}

QByteArray TomarGravacaoPropria(const QString &XArquivo)
{
    const QMutexLocker TmpTrava(&GMutexGravados);
    return GGravados.take(QDir::cleanPath(XArquivo));
}

QString MotivoToken(const QString &XTexto)
{
    return XTexto.isEmpty() || ValidarToken(XTexto) ? QString()
                                                    : QStringLiteral("só letras, algarismos, \":\", \"_\" e \"-\"");
}

QString MotivoChatId(const QString &XTexto)
{
    return XTexto.isEmpty() || ValidarChatId(XTexto)
               ? QString()
               : QStringLiteral("só algarismos, com um \"-\" à frente para um grupo");
}

QString MotivoApiUrl(const QString &XTexto)
{
    if (XTexto.isEmpty())
        return {};
    const QString TmpUrl = XTexto.endsWith(u'/') ? XTexto : XTexto + u'/';
    return TmpUrl == QLatin1String("https://api.telegram.org/") || ApiUrlValida(TmpUrl)
               ? QString()
               : QStringLiteral("deve ser https://servidor/, sem usuário, consulta ou fragmento");
}

QString MotivoUrlSecreta(const QString &XUrl)
{
    if (XUrl.isEmpty())
        return {};
    const QUrl U(XUrl, QUrl::StrictMode);
    if (!U.isValid() || U.scheme() != QLatin1String("https") || U.host().isEmpty() || !U.userInfo().isEmpty())
        return QStringLiteral("o endereço deve ser https://servidor/…, sem usuário e senha");
    return {};
}

QString MotivoCaFile(const QString &XTexto, const QString &XDiretorio)
{
    if (XTexto.isEmpty())
        return {};
    switch (LerArquivoComum(QFile::encodeName(CaminhoCaFile(XTexto, XDiretorio)).toStdString(), 0, nullptr)) {
    case TArquivoComum::Lido:
        return {};
    case TArquivoComum::Ausente:
        return QStringLiteral("arquivo não encontrado");
    case TArquivoComum::Pasta:
    case TArquivoComum::Especial:
        return QStringLiteral("não é um arquivo comum");
    default:
        return QStringLiteral("não pôde ser lido");
    }
}

QString TextoStatusTelegram(const TTelegramConfig &XConfig)
{
    if (!XConfig.FArquivoExiste)
        return QStringLiteral("Telegram não configurado: %1 não encontrado").arg(XConfig.FArquivo);

    QStringList TmpFaltas;
    QStringList TmpFaltando;
    // One bot is a whole set-up: the other token is missing only when neither is there.
    const bool TmpAlgumBot = XConfig.Bot1Configurado() || XConfig.Bot2Configurado();
    if (!TmpAlgumBot && !XConfig.FToken1Invalido)
        TmpFaltando << QStringLiteral("Token1");
    if (!TmpAlgumBot && !XConfig.FToken2Invalido)
        TmpFaltando << QStringLiteral("Token2");
    if (!XConfig.FChatIdPresente)
        TmpFaltando << QStringLiteral("ChatId");
    if (!TmpFaltando.isEmpty()) {
        QString TmpTexto = QStringLiteral("falta ") + TmpFaltando.first();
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

int LerFamilia(const QString &XDiretorio)
{
    const auto S = AbrirIni(XDiretorio);
    const QString TmpValor = S ? LerTexto(*S, QStringLiteral("Geral/Familia")) : QString();
    if (TmpValor == QLatin1String("4"))
        return 4;
    if (TmpValor == QLatin1String("6"))
        return 6;
    return 0;
}
