#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QSettings;

// Velmora.ini of XDiretorio, or null when there is none to read: every
// setting then takes its default.
std::unique_ptr<QSettings> AbrirIni(const QString &XDiretorio);
// A value as written, trimmed: QSettings turns an unquoted "a,b" into a list
// and ends a value at any ";" outside quotes. Here a ";" that follows a
// character of the value stays in it ("...?key=a;b"); one at its start or
// after a blank or a closing quote begins a comment ("123 ; my chat").
QString LerTexto(const QSettings &XIni, const QString &XChave);
// CaFile as the program opens it: a relative path is taken from XDiretorio,
// the folder of Velmora.ini.
QString CaminhoCaFile(const QString &XTexto, const QString &XDiretorio);

// Velmora.ini: its [Telegram] group and the [Desktop] switch.
struct TTelegramConfig {
    QString FArquivo;              // full path of Velmora.ini
    bool FArquivoExiste = false;
    std::string FToken1;           // empty when missing or unusable
    std::string FToken2;
    bool FToken1Invalido = false;  // present but not a bot token
    bool FToken2Invalido = false;
    bool FChatIdPresente = false;
    bool FChatIdValido = false;
    int64_t FChatId = 0;
    std::string FApiUrl = "https://api.telegram.org/"; // always ends with "/"
    bool FApiUrlValida = true;
    std::string FCaFile;           // absolute; empty for none or when unusable
    bool FCaFileLegivel = true;
    long FTimeoutMs = 12000;       // not read from the file
    bool FNotificarDesktop = true; // [Desktop] Notificar: the desktop notification on alarm
    bool FReenviar = false;        // hold messages that got no reply and send them again
    bool FAvisarRetorno = false;   // after an alarm, say when the host answers again

    bool Bot1Configurado() const { return !FToken1.empty(); }
    bool Bot2Configurado() const { return !FToken2.empty(); }
    // Something can be sent to the settings' chat.
    bool Configurado() const
    {
        return (Bot1Configurado() || Bot2Configurado()) && FChatIdValido && FApiUrlValida;
    }
};

TTelegramConfig LerConfiguracao(const QString &XDiretorio);

// [Geral] Familia: which addresses of a host name are probed. 0 ("auto",
// the default, and any other text) IPv4 first as the ping tools do, 4 or 6
// that one only.
int LerFamilia(const QString &XDiretorio);

// Status-bar text: what is missing or wrong, or that all is set.
// Never contains a token or the chat id text.
QString TextoStatusTelegram(const TTelegramConfig &XConfig);

// Writes XValores ("Grupo/Chave" and its text; an empty text removes the
// key) into Velmora.ini in XDiretorio, onto what the file holds now, with
// the lock every copy takes (Velmora.ini.trava): only those lines change
// (EditarIni), the rest of the file stays byte for byte. A caller passes
// only what the user changed, so what another window saved meanwhile
// stays. Written atomically, mode 0600: it holds the tokens. False, with
// XErro in Portuguese, when it could not be written; the old file then
// stays.
bool GravarConfiguracao(const QString &XDiretorio, const QList<QPair<QString, QString>> &XValores,
                        QString *XErro = nullptr);
// What GravarConfiguracao of this process last wrote into XArquivo, once:
// the next call gives nothing until it writes again. A watcher of the file
// takes its own process's save for known.
QByteArray TomarGravacaoPropria(const QString &XArquivo);

// What is wrong with a value as typed, in Portuguese; empty when it is fine
// (an empty value is fine: the setting is off or takes its default). The
// same checks the program applies when it reads the file.
QString MotivoToken(const QString &XTexto);
QString MotivoChatId(const QString &XTexto);
QString MotivoApiUrl(const QString &XTexto);
QString MotivoCaFile(const QString &XTexto, const QString &XDiretorio);
// An outside service's URL that is a secret (heartbeat, ntfy, webhook):
// https with a host, no user and password. Said without echoing it.
QString MotivoUrlSecreta(const QString &XUrl);

// A 64-bit signed integer: optional leading "-", ASCII digits only.
bool ValidarChatId(const QString &XTexto, int64_t *XChatId = nullptr);

// What a bot token may contain: it goes into the request path.
bool ValidarToken(const QString &XTexto);

// Files the user names (address book, CA file) may be anything: a FIFO would
// block the open, a device never ends. Only a regular file is read, opened
// without blocking, and never more than XMax bytes are taken.
enum class TArquivoComum { Lido, Ausente, Pasta, Especial, Grande, Erro };

// With XConteudo null the file is only opened and checked. XErrno is set for Erro.
TArquivoComum LerArquivoComum(const std::string &XCaminho, size_t XMax, std::string *XConteudo,
                              int *XErrno = nullptr);
