#pragma once

// A fake Bot API on 127.0.0.1 over HTTPS (fixtures/fake_botapi.py), started
// and stopped by the test, with the requests it recorded.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// One request as the fake server recorded it.
struct TPedido {
    QString FMetodo;
    QString FCaminho;
    QList<QPair<QString, QString>> FCabecalhos;
    QByteArray FCorpo;
    double FHora = 0; // arrival, seconds since the epoch

    QStringList Cabecalho(const QString &XNome) const
    {
        QStringList TmpValores;
        for (const auto &TmpPar : FCabecalhos)
            if (TmpPar.first.compare(XNome, Qt::CaseInsensitive) == 0)
                TmpValores << TmpPar.second;
        return TmpValores;
    }
};

QList<TPedido> LerPedidos(const QString &XLog);
// The "text" of each request whose text holds XTrecho, in order.
QStringList TextosCom(const QList<TPedido> &XPedidos, const QString &XTrecho);

class TFakeBotApi {
public:
    // Certificates are made under XDir/ca (once), requests go to XDir/pedidos.jsonl.
    explicit TFakeBotApi(const QString &XDir);
    ~TFakeBotApi();
    TFakeBotApi(const TFakeBotApi &) = delete;
    TFakeBotApi &operator=(const TFakeBotApi &) = delete;

    // Starts one more server replying per XModo (ok, fail, html, empty, huge,
    // echo, hang), with the certificates of XCertificados when given.
    // Returns its port, 0 on failure. XPorta 0 takes a free one.
    quint16 Iniciar(const QString &XModo, const QString &XCertificados = QString(), quint16 XPorta = 0);
    // A port of 127.0.0.1 nothing listens on (connection refused), for a
    // server that starts later.
    static quint16 PortaLivre();
    void Parar();
    QString CaFile() const;
    QString Log() const;
    QList<TPedido> Pedidos() const { return LerPedidos(Log()); }
    // Writes XDir/Velmora.ini for two bots and chat 42 at the server on XPorta.
    bool EscreverIni(const QString &XDir, quint16 XPorta, const QString &XToken1 = QStringLiteral("111:ok"),
                     const QString &XToken2 = QStringLiteral("222:ok")) const;
    // Appends XLinhas (e.g. "Reenviar=1\n") to that file's [Telegram] group.
    static bool AcrescentarAoIni(const QString &XDir, const QByteArray &XLinhas);
    // Every request goes to 127.0.0.1 directly, never through a proxy.
    static void SemProxy();

private:
    QString FDir;
    std::vector<std::unique_ptr<QProcess>> FServidores;
};
