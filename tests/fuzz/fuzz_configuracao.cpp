// The settings reader: whatever Velmora.ini holds, what it reports can be
// used as reported. The folder of the ini holds a CA file, one named
// ":/ca.pem", a FIFO and a link to /dev/zero for CaFile to name.
#include "Verificar.h"
#include "core/config/Configuracao.h"
#include "core/config/SintaxeIni.h"
#include "core/mensagens/TelegramSender.h"
#include "platform/Plataforma.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> GDir;
int64_t GVersao = 1000000000;

void Gravar(const QString &XArquivo, const QByteArray &XBytes)
{
    QFile TmpArq(XArquivo);
    VERIFICAR(TmpArq.open(QIODevice::WriteOnly | QIODevice::Truncate));
    VERIFICAR(TmpArq.write(XBytes) == XBytes.size());
}

// A chat id as the ini may write it: optional "-", then ASCII digits only,
// with a value that fits in 64 bits, counted here in 128.
bool ChatReferencia(const QString &XTexto, int64_t &XValor)
{
    const bool TmpNegativo = XTexto.startsWith(u'-');
    const QString TmpDigitos = XTexto.mid(TmpNegativo ? 1 : 0);
    if (TmpDigitos.isEmpty())
        return false;
    __int128 TmpValor = 0;
    for (const QChar C : TmpDigitos) {
        if (C < u'0' || C > u'9')
            return false;
        TmpValor = TmpValor * 10 + (C.unicode() - u'0');
        if (TmpValor > (__int128(1) << 64))
            TmpValor = __int128(1) << 64; // far out of range already
    }
    if (TmpNegativo)
        TmpValor = -TmpValor;
    if (TmpValor < std::numeric_limits<int64_t>::min() || TmpValor > std::numeric_limits<int64_t>::max())
        return false;
    XValor = int64_t(TmpValor);
    return true;
}

bool TokenReferencia(const QString &XTexto)
{
    if (XTexto.isEmpty() || XTexto.size() > 256)
        return false;
    for (const QChar C : XTexto)
        if (!QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:_-").contains(C))
            return false;
    return true;
}

// What QSettings alone makes of a key: a list joined, trimmed.
QString ValorQt(const QSettings &XIni, const QString &XChave)
{
    const QVariant TmpValor = XIni.value(XChave);
    if (TmpValor.typeId() == QMetaType::QStringList)
        return TmpValor.toStringList().join(u',').trimmed();
    return TmpValor.toString().trimmed();
}

// The shared reader against QSettings: the same value where no ";" stands
// in the file; otherwise what QSettings read, or that followed by the rest
// of the line it cut off.
QString Valor(const QSettings &XIni, const QString &XChave, bool XPontoEVirgula)
{
    const QString TmpTexto = LerTexto(XIni, XChave);
    const QString TmpQt = ValorQt(XIni, XChave);
    VERIFICAR(XPontoEVirgula ? TmpQt.isEmpty() || TmpTexto.startsWith(TmpQt) : TmpTexto == TmpQt);
    return TmpTexto;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    InstalarPlataforma();
    GDir = std::make_unique<QTemporaryDir>();
    VERIFICAR(GDir->isValid());
    const QDir TmpPasta(GDir->path());
    VERIFICAR(TmpPasta.mkpath(QStringLiteral("pasta")));
    VERIFICAR(QDir().mkpath(GDir->path() + QStringLiteral("/:")));
    Gravar(GDir->path() + QStringLiteral("/ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    Gravar(GDir->path() + QStringLiteral("/:/ca.pem"), "-----BEGIN CERTIFICATE-----\n");
    VERIFICAR(mkfifo(QFile::encodeName(TmpPasta.filePath(QStringLiteral("fila"))).constData(), 0600) == 0);
    VERIFICAR(symlink("/dev/zero", QFile::encodeName(TmpPasta.filePath(QStringLiteral("zero"))).constData()) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *XDados, size_t XTam)
{
    const QByteArray TmpBytes(reinterpret_cast<const char *>(XDados), qsizetype(XTam));
    const QString TmpPasta = GDir->path();
    const QString TmpIni = TmpPasta + QStringLiteral("/Velmora.ini");
    Gravar(TmpIni, TmpBytes);
    // QSettings keeps a file it has read while its size and time stay the same.
    const timespec TmpHoras[2] = {{GVersao, 0}, {GVersao, 0}};
    ++GVersao;
    VERIFICAR(utimensat(AT_FDCWD, QFile::encodeName(TmpIni).constData(), TmpHoras, 0) == 0);

    const TTelegramConfig TmpConfig = LerConfiguracao(TmpPasta);
    const QString TmpStatus = TextoStatusTelegram(TmpConfig);
    VERIFICAR(TmpConfig.FArquivoExiste && !TmpStatus.isEmpty());

    // What the settings say, against the same settings read here.
    const bool TmpPontoEVirgula = TmpBytes.contains(';');
    QSettings TmpLido(TmpIni, QSettings::IniFormat);
    TmpLido.beginGroup(QStringLiteral("Telegram"));

    const QString TmpChat = Valor(TmpLido, QStringLiteral("ChatId"), TmpPontoEVirgula);
    int64_t TmpChatRef = 0;
    VERIFICAR(TmpConfig.FChatIdValido == ChatReferencia(TmpChat, TmpChatRef));
    VERIFICAR(!TmpConfig.FChatIdValido || TmpConfig.FChatId == TmpChatRef);
    VERIFICAR(TmpConfig.FChatIdPresente == !TmpChat.isEmpty());

    for (const auto &[TmpChave, TmpToken, TmpInvalido] :
         {std::tuple{QStringLiteral("Token1"), TmpConfig.FToken1, TmpConfig.FToken1Invalido},
          std::tuple{QStringLiteral("Token2"), TmpConfig.FToken2, TmpConfig.FToken2Invalido}}) {
        const QString TmpEscrito = Valor(TmpLido, TmpChave, TmpPontoEVirgula);
        VERIFICAR(TmpInvalido == (!TmpEscrito.isEmpty() && !TokenReferencia(TmpEscrito)));
        VERIFICAR(TmpToken == (TmpInvalido ? std::string() : TmpEscrito.toStdString()));
        // A token is never shown; one that is plain text of the status bar
        // ("Telegram:", "https:") says nothing, so only keys with a ":" inside.
        const qsizetype TmpDoisPontos = TmpEscrito.indexOf(u':');
        if (!TmpToken.empty() && TmpDoisPontos >= 0 && TmpDoisPontos + 1 < TmpEscrito.size())
            VERIFICAR(!TmpStatus.contains(TmpEscrito));
    }

    // An address that libcurl refuses is never taken, and the request made
    // from an accepted one is taken too.
    VERIFICAR(!TmpConfig.FApiUrl.empty() && TmpConfig.FApiUrl.back() == '/');
    if (TmpConfig.FApiUrlValida)
        VERIFICAR(UrlValidaParaCurl(TmpConfig.FApiUrl + "bot111:SEGREDO_a/sendMessage"));
    VERIFICAR(TmpConfig.Configurado() == ((TmpConfig.Bot1Configurado() || TmpConfig.Bot2Configurado()) &&
                                          TmpConfig.FChatIdValido && TmpConfig.FApiUrlValida));

    // A CA file handed on is a regular file, named by its absolute path.
    const QString TmpCa = Valor(TmpLido, QStringLiteral("CaFile"), TmpPontoEVirgula);
    VERIFICAR(TmpConfig.FCaFileLegivel || TmpConfig.FCaFile.empty());
    if (!TmpConfig.FCaFile.empty()) {
        VERIFICAR(TmpConfig.FCaFile.front() == '/');
        VERIFICAR(LerArquivoComum(TmpConfig.FCaFile, 0, nullptr) == TArquivoComum::Lido);
    }
    if (TmpCa == u"ca.pem" || TmpCa == u":/ca.pem" || TmpCa == u"./ca.pem")
        VERIFICAR(TmpConfig.FCaFile == QDir::cleanPath(TmpPasta + u'/' + TmpCa).toStdString());
    if (TmpCa == u"fila" || TmpCa == u"zero" || TmpCa == u"pasta" || TmpCa == u"/dev/zero")
        VERIFICAR(!TmpConfig.FCaFileLegivel && TmpConfig.FCaFile.empty());
    VERIFICAR(TmpCa.isEmpty() || TmpConfig.FCaFileLegivel || TmpStatus.contains(QStringLiteral("CaFile ilegível")));

    // The key lines the editor finds are the keys QSettings reads.
    QSettings TmpAntes(TmpIni, QSettings::IniFormat);
    QSet<QString> TmpLinhas;
    for (const TLinhaIni &L : LinhasIni(TmpBytes))
        if (L.FIgual >= 0)
            TmpLinhas.insert(L.FChave);
    const QStringList TmpChaves = TmpAntes.allKeys();
    VERIFICAR(TmpLinhas == QSet<QString>(TmpChaves.cbegin(), TmpChaves.cend()));

    // What the dialog shows, saved as it saves it, reads back the same, and
    // a key emptied is gone (text a UTF-8 file can hold; a file with a line
    // that would hide the new value is not saved at all). Every other key
    // reads as it did: only those lines changed.
    const QString TmpUrl = Valor(TmpLido, QStringLiteral("ApiUrl"), TmpPontoEVirgula);
    const QString TmpChaveUrl = QStringLiteral("Telegram/ApiUrl");
    const QString TmpChaveChat = QStringLiteral("Telegram/ChatId");
    if (TmpUrl.isValidUtf16() && GravarConfiguracao(TmpPasta, {{TmpChaveUrl, TmpUrl}, {TmpChaveChat, QString()}})) {
        const timespec TmpDepois[2] = {{GVersao, 0}, {GVersao, 0}};
        ++GVersao;
        VERIFICAR(utimensat(AT_FDCWD, QFile::encodeName(TmpIni).constData(), TmpDepois, 0) == 0);
        QSettings TmpRelido(TmpIni, QSettings::IniFormat);
        VERIFICAR(LerTexto(TmpRelido, TmpChaveUrl) == TmpUrl);
        VERIFICAR(!TmpRelido.contains(TmpChaveChat));
        for (const QString &TmpChave : TmpAntes.allKeys())
            if (TmpChave != TmpChaveUrl && TmpChave != TmpChaveChat)
                VERIFICAR(TmpRelido.value(TmpChave) == TmpAntes.value(TmpChave));
    }
    return 0;
}
