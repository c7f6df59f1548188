/*
 * Runs Python HTTPS servers as child processes and turns the request log they are given into
 * TPedido records. Iniciar launches a process and learns its port from the first line of its
 * standard output; EscreverIni puts such a port, with the CA file's path, into a Velmora.ini.
 * Servers started by one object share one log, which LerPedidos parses afresh on each call. Parar,
 * also run by the destructor, kills the processes and leaves the log on disk.
 */
#include "FakeBotApi.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QStringList TextosCom(const QList<TPedido> &XPedidos, const QString &XTrecho)
{
    QStringList TmpTextos;
    // A body that isn't a JSON object, or has no text, counts as an empty text: left out, unless
    // XTrecho is empty too, which matches each request.
    for (const TPedido &P : XPedidos)
        if (const QString T = QJsonDocument::fromJson(P.FCorpo).object()["text"].toString(); T.contains(XTrecho))
            TmpTextos << T;
    return TmpTextos;
}

QList<TPedido> LerPedidos(const QString &XLog)
{
    QList<TPedido> TmpPedidos;
    QFile TmpArq(XLog);
    if (!TmpArq.open(QIODevice::ReadOnly))
        return TmpPedidos;
    for (const QByteArray &TmpLinha : TmpArq.readAll().split('\n')) {
        // A final newline leaves an empty last piece, so two logged lines split into three pieces
        // and the blank one is skipped. A line that isn't valid JSON still adds a record, with
        // empty fields.
        if (TmpLinha.trimmed().isEmpty())
            continue;
        const QJsonObject TmpObj = QJsonDocument::fromJson(TmpLinha).object();
        TPedido TmpPedido;
        TmpPedido.FMetodo = TmpObj["method"].toString();
        TmpPedido.FCaminho = TmpObj["path"].toString();
        for (const QJsonValue &TmpPar : TmpObj["headers"].toArray())
            TmpPedido.FCabecalhos.append({TmpPar[0].toString(), TmpPar[1].toString()});
        TmpPedido.FCorpo = QByteArray::fromBase64(TmpObj["body"].toString().toLatin1());
        TmpPedido.FHora = TmpObj["time"].toDouble();
        TmpPedidos << TmpPedido;
    }
    return TmpPedidos;
}

TFakeBotApi::TFakeBotApi(const QString &XDir) : FDir(XDir) {}

TFakeBotApi::~TFakeBotApi()
{
    Parar();
}

QString TFakeBotApi::CaFile() const
{
    return QDir(FDir).filePath(QStringLiteral("ca/ca.crt"));
}

QString TFakeBotApi::Log() const
{
    return QDir(FDir).filePath(QStringLiteral("pedidos.jsonl"));
}

void TFakeBotApi::Parar()
{
    for (auto &TmpServidor : FServidores) {
        // kill() only sends the signal; the wait, up to 5 s per server, lets the process end
        // before clear() destroys its QProcess.
        TmpServidor->kill();
        TmpServidor->waitForFinished(5000);
    }
    FServidores.clear();
}

quint16 TFakeBotApi::PortaLivre()
{
    const int TmpSock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (TmpSock < 0)
        return 0;
    // The zeroed address asks for port 0, which makes the kernel pick a free one; getsockname then
    // reads it back. The socket is never put into listening, and a failed call gives 0.
    sockaddr_in TmpEnd{};
    TmpEnd.sin_family = AF_INET;
    TmpEnd.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t TmpTam = sizeof(TmpEnd);
    quint16 TmpPorta = 0;
    if (::bind(TmpSock, reinterpret_cast<sockaddr *>(&TmpEnd), sizeof(TmpEnd)) == 0 &&
        ::getsockname(TmpSock, reinterpret_cast<sockaddr *>(&TmpEnd), &TmpTam) == 0)
        TmpPorta = ntohs(TmpEnd.sin_port);
    ::close(TmpSock);
    return TmpPorta;
}

quint16 TFakeBotApi::Iniciar(const QString &XModo, const QString &XCertificados, quint16 XPorta)
{
    auto TmpServidor = std::make_unique<QProcess>();
    TmpServidor->setProcessChannelMode(QProcess::SeparateChannels);
    TmpServidor->start(QStringLiteral("python3"),
                       {QStringLiteral(VELMORA_FAKE_BOTAPI), QStringLiteral("--dir"),
                        XCertificados.isEmpty() ? QDir(FDir).filePath(QStringLiteral("ca")) : XCertificados,
                        QStringLiteral("--log"), Log(), QStringLiteral("--mode"), XModo, QStringLiteral("--port"),
                        QString::number(XPorta)});
    QProcess *TmpP = TmpServidor.get();
    FServidores.push_back(std::move(TmpServidor));
    if (!TmpP->waitForStarted(10000))
        return 0;
    // The first start also makes the certificates.
    const QDeadlineTimer TmpPrazo(30000);
    // Loops because one wakeup may bring only part of the port line. It also ends when the process
    // exits or 30 s have passed.
    while (!TmpP->canReadLine() && TmpP->state() == QProcess::Running && !TmpPrazo.hasExpired())
        TmpP->waitForReadyRead(int(TmpPrazo.remainingTime()));
    bool TmpOk = false;
    const int TmpPorta = TmpP->readLine().trimmed().toInt(&TmpOk);
    if (!TmpOk)
        qWarning() << "fake server:" << TmpP->readAllStandardError();
    return TmpOk ? quint16(TmpPorta) : 0;
}

bool TFakeBotApi::EscreverIni(const QString &XDir, quint16 XPorta, const QString &XToken1,
                              const QString &XToken2) const
{
    QFile TmpIni(QDir(XDir).filePath(QStringLiteral("Velmora.ini")));
    // Opening for writing alone empties an existing file, so AcrescentarAoIni has to come after
    // this call.
    if (!TmpIni.open(QIODevice::WriteOnly))
        return false;
    // The two-argument arg() fills %1 and %2 together; each later call fills the lowest marker
    // left, %3 with the port and then %4.
    const QByteArray TmpTexto =
        QStringLiteral("[Telegram]\nToken1=%1\nToken2=%2\nChatId=42\nApiUrl=https://127.0.0.1:%3/\nCaFile=%4\n")
            .arg(XToken1, XToken2)
            .arg(XPorta)
            .arg(CaFile())
            .toUtf8();
    return TmpIni.write(TmpTexto) == TmpTexto.size();
}

bool TFakeBotApi::AcrescentarAoIni(const QString &XDir, const QByteArray &XLinhas)
{
    QFile TmpIni(QDir(XDir).filePath(QStringLiteral("Velmora.ini")));
    return TmpIni.open(QIODevice::Append) && TmpIni.write(XLinhas) == XLinhas.size();
}

void TFakeBotApi::SemProxy()
{
    for (const char *TmpVar : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(TmpVar);
    qputenv("no_proxy", "*");
    qputenv("NO_PROXY", "*");
}
