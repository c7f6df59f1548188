// Stand-ins for two desktop services, run on a private session bus by
// TSessaoDBus, one process each:
//   velmora_servicos_desktop notificacoes ARQUIVO  org.freedesktop.Notifications
//   velmora_servicos_desktop bandeja ARQUIVO       org.kde.StatusNotifierWatcher
// Each call is appended to ARQUIVO as one JSON object per line. "pronto" on
// stdout once the name is ours.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

// Set by main before the object is registered, so it is in place when the first call arrives.
QString GArquivo;

// Opens and closes the file on each call, and the slots run it before Qt sends their reply, so a
// caller that has its answer can expect the line in the file. Compact JSON escapes line breaks
// inside strings, which keeps one object to one line. If the file cannot be opened the entry is
// dropped.
void Registrar(const QJsonObject &XObjeto)
{
    QFile TmpArquivo(GArquivo);
    if (!TmpArquivo.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    TmpArquivo.write(QJsonDocument(XObjeto).toJson(QJsonDocument::Compact) + '\n');
}

// Bytes and the other integers as numbers: JSON has no smaller kinds.
QJsonValue Valor(const QVariant &XValor)
{
    switch (XValor.metaType().id()) {
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        // A 64-bit value holds the full range of these kinds, even a uint of 4294967295. Other
        // types go through Qt's own conversion.
        return XValor.toLongLong();
    default:
        return QJsonValue::fromVariant(XValor);
    }
}

} // namespace

// Answers the notification calls and logs Notify and CloseNotification without showing anything.
// Qt exports the public slots under the interface name given in Q_CLASSINFO.
class TNotificacoes : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    // XMsg is filled in by Qt and is not part of the D-Bus signature; it supplies the caller's bus
    // name. With FProximo at 41, two new notifications get 41 and 42, while one that replaces 41
    // returns 41 and uses up no number.
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire_timeout,
                const QDBusMessage &XMsg)
    {
        // As the notification protocol has it: a replaced notification keeps its id.
        const uint TmpId = replaces_id != 0 ? replaces_id : FProximo++;
        // Valor turns a byte and an int into the same JSON number, so the D-Bus signature is kept
        // beside it: a byte 1 is logged as "y" and 1, an int 1 as "i" and 1.
        QJsonObject TmpDicas;
        for (auto It = hints.cbegin(); It != hints.cend(); ++It) {
            const QVariant &TmpValor = It.value();
            TmpDicas[It.key()] = QJsonObject{
                {QStringLiteral("assinatura"), QString::fromLatin1(QDBusMetaType::typeToSignature(TmpValor.metaType()))},
                {QStringLiteral("valor"), Valor(TmpValor)}};
        }
        Registrar({{QStringLiteral("metodo"), QStringLiteral("Notify")},
                   {QStringLiteral("remetente"), XMsg.service()},
                   {QStringLiteral("app_name"), app_name},
                   {QStringLiteral("replaces_id"), qint64(replaces_id)},
                   {QStringLiteral("app_icon"), app_icon},
                   {QStringLiteral("summary"), summary},
                   {QStringLiteral("body"), body},
                   {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
                   {QStringLiteral("hints"), TmpDicas},
                   {QStringLiteral("expire_timeout"), expire_timeout},
                   {QStringLiteral("id"), qint64(TmpId)}});
        return TmpId;
    }
    // Clients that ask are told of body text alone, so those that heed it send no action buttons.
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint id)
    {
        Registrar({{QStringLiteral("metodo"), QStringLiteral("CloseNotification")}, {QStringLiteral("id"), qint64(id)}});
    }
    // Qt sends the return value as the first output, followed by the reference parameters in
    // order, which gives name, vendor, version and specification version.
    QString GetServerInformation(QString &vendor, QString &version, QString &spec_version)
    {
        vendor = QStringLiteral("velmora-testes");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("servicos-desktop");
    }

private:
    uint FProximo = 41;
};

// Keeps the list of registered tray items and serves it as a property. The getters behind
// Q_PROPERTY are what clients read over the bus.
class TObservadorBandeja : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Itens)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistrado)
    Q_PROPERTY(int ProtocolVersion READ Versao)
public:
    QStringList Itens() const { return FItens; }
    // Tells items that a tray is there to show them, without waiting for a host to register.
    bool HostRegistrado() const { return true; }
    int Versao() const { return 0; }

public slots:
    // "/StatusNotifierItem" sent by ":1.5" is listed as ":1.5/StatusNotifierItem"; a bus name is
    // listed as it came.
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &XMsg)
    {
        // A path alone names an object of the caller.
        const QString TmpItem = service.startsWith(u'/') ? XMsg.service() + service : service;
        // An item that registers again moves to the end instead of appearing twice.
        FItens.removeAll(TmpItem);
        FItens << TmpItem;
        Registrar({{QStringLiteral("metodo"), QStringLiteral("RegisterStatusNotifierItem")},
                   {QStringLiteral("item"), TmpItem},
                   {QStringLiteral("remetente"), XMsg.service()}});
        // Sent after the list is updated, so a client that reads the property on this signal finds
        // the item in it.
        emit StatusNotifierItemRegistered(TmpItem);
    }
    void RegisterStatusNotifierHost(const QString &service) { Q_UNUSED(service); }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QStringList FItens;
};

// Exits with 2 for wrong arguments and 1 when the bus, the object or the name cannot be had.
// Otherwise it serves calls from the event loop.
int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() != 3 || (Args[1] != u"notificacoes" && Args[1] != u"bandeja")) {
        std::fputs("uso: velmora_servicos_desktop notificacoes|bandeja ARQUIVO\n", stderr);
        return 2;
    }
    GArquivo = Args[2];
    // Connects to the address in DBUS_SESSION_BUS_ADDRESS, which TSessaoDBus sets for this
    // process.
    QDBusConnection Bus = QDBusConnection::sessionBus();
    if (!Bus.isConnected()) {
        std::fprintf(stderr, "sem barramento: %s\n", qPrintable(Bus.lastError().message()));
        return 1;
    }
    QObject *Objeto = nullptr;
    QString Nome, Caminho;
    if (Args[1] == u"notificacoes") {
        Objeto = new TNotificacoes;
        Nome = QStringLiteral("org.freedesktop.Notifications");
        Caminho = QStringLiteral("/org/freedesktop/Notifications");
    } else {
        Objeto = new TObservadorBandeja;
        Nome = QStringLiteral("org.kde.StatusNotifierWatcher");
        Caminho = QStringLiteral("/StatusNotifierWatcher");
    }
    // The object comes before the name, so a client that sees the name appear finds the object
    // behind it.
    if (!Bus.registerObject(Caminho, Objeto, QDBusConnection::ExportAllContents) || !Bus.registerService(Nome)) {
        std::fprintf(stderr, "nome ou objeto recusado: %s\n", qPrintable(Bus.lastError().message()));
        return 1;
    }
    std::fputs("pronto\n", stdout);
    // On a pipe stdout is buffered in full; without the flush the line would stay here and the
    // parent would wait until its time ran out.
    std::fflush(stdout);
    const int Resultado = App.exec();
    delete Objeto;
    return Resultado;
}

#include "ServicosDesktop.moc"
