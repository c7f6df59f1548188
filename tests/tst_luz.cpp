// The keyboard's lock lights, against private Xvfb servers this test starts
// itself, and against a kernel LED directory it makes itself.
#include "Xvfb.h"
#include "platform/LuzTeclado.h"
#include "platform/LuzAlarme.h"

#include <QByteArray>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

Q_DECLARE_METATYPE(TKeyType)

namespace {

const char *IndicatorName(TKeyType Key)
{
    switch (Key) {
    case ktCapsLock: return "Caps Lock";
    case ktNumLock: return "Num Lock";
    case ktScrollLock: return "Scroll Lock";
    }
    return "";
}

QString Text(std::optional<bool> State)
{
    return !State ? QStringLiteral("unknown") : *State ? QStringLiteral("on") : QStringLiteral("off");
}

// DISPLAY as given (null: unset) for one scope; what was there comes back after.
class TDisplayEnv {
public:
    explicit TDisplayEnv(const QByteArray &Value) : FOld(qgetenv("DISPLAY")), FHadOld(qEnvironmentVariableIsSet("DISPLAY"))
    {
        if (Value.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", Value);
    }
    ~TDisplayEnv()
    {
        if (FHadOld)
            qputenv("DISPLAY", FOld);
        else
            qunsetenv("DISPLAY");
    }
    TDisplayEnv(const TDisplayEnv &) = delete;
    TDisplayEnv &operator=(const TDisplayEnv &) = delete;

private:
    QByteArray FOld;
    bool FHadOld;
};

// A display number no server answers on, by socket or lock file.
QByteArray UnusedDisplay()
{
    for (int N = 4242;; ++N)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(N)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(N) + "-lock"))
            return ":" + QByteArray::number(N);
}

bool WritableSystemLed()
{
    std::error_code Err;
    for (std::filesystem::directory_iterator It("/sys/class/leds", Err), End; !Err && It != End; It.increment(Err))
        if (It->path().filename().string().ends_with("::scrolllock") &&
            ::access((It->path() / "brightness").c_str(), W_OK) == 0)
            return true;
    return false;
}

bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QFile F(Path);
    return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(Data) == Data.size();
}

QByteArray ReadFile(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll().trimmed() : QByteArray("<missing>");
}

} // namespace

#define REQUIRE_XVFB()                                                                                             \
    do {                                                                                                           \
        if (!TXvfb::Installed())                                                                                   \
            QSKIP("Xvfb is not installed");                                                                        \
        QVERIFY2(FXvfb && FXvfb->Running(), FXvfbError.c_str());                                                   \
    } while (false)

class TLuzTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(FNoLeds.isValid());
        if (!TXvfb::Installed())
            return;
        FXvfb = std::make_unique<TXvfb>();
        FXvfb->Start(&FXvfbError);
    }
    void cleanupTestCase() { FXvfb.reset(); }

    void scrollLock_data()
    {
        QTest::addColumn<bool>("bBefore");
        QTest::addColumn<bool>("bAfter");
        QTest::newRow("off -> on") << false << true;
        QTest::newRow("on -> on") << true << true;
        // "on" set by hand, as the user's own key press would
        QTest::newRow("on -> off") << true << false;
        QTest::newRow("off -> off") << false << false;
    }
    void scrollLock()
    {
        REQUIRE_XVFB();
        QFETCH(bool, bBefore);
        QFETCH(bool, bAfter);
        TDisplayEnv Env(QByteArray::fromStdString(FXvfb->DisplayName()));
        QVERIFY(FXvfb->SetIndicator("Scroll Lock", bBefore));
        const auto CapsBefore = FXvfb->Indicator("Caps Lock");
        const auto NumBefore = FXvfb->Indicator("Num Lock");

        TLuzTeclado Light(FNoLeds.path().toStdString());
        QVERIFY(Light.SetLedState(ktScrollLock, bAfter));
        QCOMPARE(Light.Path(), lpX11);
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(bAfter));
        QCOMPARE(Text(Light.LedState(ktScrollLock)), Text(bAfter));
        // the other lights stay as they were
        QCOMPARE(Text(FXvfb->Indicator("Caps Lock")), Text(CapsBefore));
        QCOMPARE(Text(FXvfb->Indicator("Num Lock")), Text(NumBefore));
    }

    void otherKeys_data()
    {
        QTest::addColumn<TKeyType>("Key");
        QTest::newRow("Caps Lock") << ktCapsLock;
        QTest::newRow("Num Lock") << ktNumLock;
    }
    void otherKeys()
    {
        REQUIRE_XVFB();
        QFETCH(TKeyType, Key);
        TDisplayEnv Env(QByteArray::fromStdString(FXvfb->DisplayName()));
        TLuzTeclado Light(FNoLeds.path().toStdString());
        for (const bool bOn : {true, false}) {
            QVERIFY(Light.SetLedState(Key, bOn));
            QCOMPARE(Light.Path(), lpX11);
            QCOMPARE(Text(FXvfb->Indicator(IndicatorName(Key))), Text(bOn));
            QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(false));
        }
    }

    // This server forgets the lights when its last client leaves: they stay
    // only because the light keeps its connection.
    void lightStaysWhileObjectLives()
    {
        if (!TXvfb::Installed())
            QSKIP("Xvfb is not installed");
        TXvfb Xvfb({.NoReset = false});
        std::string Error;
        QVERIFY2(Xvfb.Start(&Error), Error.c_str());
        TDisplayEnv Env(QByteArray::fromStdString(Xvfb.DisplayName()));

        TLuzTeclado Light(FNoLeds.path().toStdString());
        QVERIFY(Light.SetLedState(ktScrollLock, true));
        // each look connects and leaves again, so the second comes after a
        // moment in which the light's connection would have been the only one
        QCOMPARE(Text(Xvfb.Indicator("Scroll Lock")), Text(true));
        QCOMPARE(Text(Xvfb.Indicator("Scroll Lock")), Text(true));
        QVERIFY(Light.SetLedState(ktScrollLock, false));
        QCOMPARE(Text(Xvfb.Indicator("Scroll Lock")), Text(false));
    }

    void lostServer()
    {
        if (!TXvfb::Installed())
            QSKIP("Xvfb is not installed");
        TXvfb Xvfb;
        std::string Error;
        QVERIFY2(Xvfb.Start(&Error), Error.c_str());
        TDisplayEnv Env(QByteArray::fromStdString(Xvfb.DisplayName()));

        TLuzTeclado Light(FNoLeds.path().toStdString());
        QVERIFY(Light.SetLedState(ktScrollLock, true));
        Xvfb.Stop();
        // Xlib's own handling would end the process here.
        QVERIFY(!Light.SetLedState(ktScrollLock, false));
        QCOMPARE(Light.Path(), lpNone);
        QCOMPARE(Text(Light.LedState(ktScrollLock)), Text(std::nullopt));
        QVERIFY(!Light.SetLedState(ktScrollLock, true));
    }

    void nothingShowsIt_data()
    {
        QTest::addColumn<QByteArray>("Display");
        QTest::addColumn<bool>("bSystemLeds");
        QTest::newRow("DISPLAY unset") << QByteArray() << false;
        QTest::newRow("DISPLAY unset, this machine's LEDs") << QByteArray() << true;
        QTest::newRow("DISPLAY of no server") << UnusedDisplay() << false;
    }
    void nothingShowsIt()
    {
        QFETCH(QByteArray, Display);
        QFETCH(bool, bSystemLeds);
        if (bSystemLeds && WritableSystemLed())
            QSKIP("this machine has a writable Scroll Lock LED");
        TDisplayEnv Env(Display);
        auto Light = bSystemLeds ? std::make_unique<TLuzTeclado>()
                                 : std::make_unique<TLuzTeclado>(FNoLeds.path().toStdString());
        for (const bool bOn : {true, false}) {
            QVERIFY(!Light->SetLedState(ktScrollLock, bOn));
            QCOMPARE(Light->Path(), lpNone);
        }
        QCOMPARE(Text(Light->LedState(ktScrollLock)), Text(std::nullopt));
    }

    void kernelLeds_data()
    {
        QTest::addColumn<QByteArray>("MaxBrightness"); // null: no such file
        QTest::addColumn<QByteArray>("OnValue");
        QTest::newRow("max_brightness 255") << QByteArray("255\n") << QByteArray("255");
        QTest::newRow("max_brightness 1") << QByteArray("1\n") << QByteArray("1");
        QTest::newRow("no max_brightness") << QByteArray() << QByteArray("1");
    }
    void kernelLeds()
    {
        QFETCH(QByteArray, MaxBrightness);
        QFETCH(QByteArray, OnValue);
        QTemporaryDir Leds;
        QVERIFY(Leds.isValid());
        // two keyboards with the light, and another light beside them
        const QStringList Scroll = {Leds.filePath("input3::scrolllock"), Leds.filePath("input7::scrolllock")};
        const QString Caps = Leds.filePath("input3::capslock");
        for (const QString &Dir : Scroll + QStringList{Caps}) {
            QVERIFY(QDir().mkpath(Dir));
            QVERIFY(WriteFile(Dir + "/brightness", "0\n"));
            if (!MaxBrightness.isNull())
                QVERIFY(WriteFile(Dir + "/max_brightness", MaxBrightness));
        }
        TDisplayEnv Env{QByteArray()};
        TLuzTeclado Light(Leds.path().toStdString());

        for (const bool bOn : {true, false}) {
            QVERIFY(Light.SetLedState(ktScrollLock, bOn));
            QCOMPARE(Light.Path(), lpSysfs);
            for (const QString &Dir : Scroll)
                QCOMPARE(ReadFile(Dir + "/brightness"), bOn ? OnValue : QByteArray("0"));
            QCOMPARE(ReadFile(Caps + "/brightness"), QByteArray("0"));
            QCOMPARE(Text(Light.LedState(ktScrollLock)), Text(bOn));
        }
    }

    // Windows of one user, each in its own process, share the one light: a
    // window that never alarmed does not put out another's alarm, and the
    // alarm of a window that is gone no longer holds the light on.
    void alarmeDeOutraJanela()
    {
        REQUIRE_XVFB();
        TDisplayEnv Env(QByteArray::fromStdString(FXvfb->DisplayName()));
        QTemporaryDir Dir;
        const QString Trava = Dir.filePath("luz.trava");
        QVERIFY(FXvfb->SetIndicator("Scroll Lock", false));

        QProcess A;
        QProcessEnvironment TmpAmbiente = QProcessEnvironment::systemEnvironment();
        TmpAmbiente.insert(QStringLiteral("VELMORA_LUZ_FILHA"), Trava);
        // Every test process forgets DISPLAY at start: the child is told again.
        TmpAmbiente.insert(QStringLiteral("VELMORA_LUZ_DISPLAY"), QString::fromStdString(FXvfb->DisplayName()));
        A.setProcessEnvironment(TmpAmbiente);
        A.start(QCoreApplication::applicationFilePath(), {});
        const auto TmpFim = qScopeGuard([&A] {
            A.kill();
            A.waitForFinished();
        });
        QVERIFY(A.waitForStarted());
        QVERIFY(QTest::qWaitFor([&A] { return A.canReadLine() || A.state() != QProcess::Running; }, 20000));
        QCOMPARE(A.readLine().trimmed(), QByteArray("acesa"));
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(true));

        // This process's window has never alarmed: every cycle of it asks
        // for the light off, as it would with no other window.
        TLuzAlarme B(Trava);
        for (int I = 0; I < 3; ++I)
            QVERIFY(!B.Apagar());
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(true));

        ::kill(pid_t(A.processId()), SIGKILL);
        QVERIFY(A.waitForFinished(10000));
        QVERIFY(B.Apagar());
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(false));

        // Now B alarms, and a healthy window elsewhere asks for the light off.
        QVERIFY(B.Acender());
        QProcess C;
        TmpAmbiente.insert(QStringLiteral("VELMORA_LUZ_APAGAR"), QStringLiteral("1"));
        C.setProcessEnvironment(TmpAmbiente);
        C.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(C.waitForFinished(20000));
        QCOMPARE(C.readAllStandardOutput().trimmed(), QByteArray("mantida"));
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(true));
        QVERIFY(!B.Apagar()); // and the window in alarm never puts it out itself
        QCOMPARE(Text(FXvfb->Indicator("Scroll Lock")), Text(true));
    }

private:
    std::unique_ptr<TXvfb> FXvfb; // shared by the tests that need no server of their own
    std::string FXvfbError;
    QTemporaryDir FNoLeds; // a kernel LED directory without any LED
};

// The other window of alarmeDeOutraJanela, in a process of its own: it
// alarms and stays until killed, or (VELMORA_LUZ_APAGAR) asks for the light
// off once, as a healthy window's cycle does.
int JanelaFilha(const QString &XTrava)
{
    qputenv("DISPLAY", qgetenv("VELMORA_LUZ_DISPLAY"));
    TLuzAlarme TmpLuz(XTrava);
    if (qEnvironmentVariableIsSet("VELMORA_LUZ_APAGAR")) {
        std::cout << (TmpLuz.Apagar() ? "apagada" : "mantida") << std::endl;
        return 0;
    }
    if (!TmpLuz.Acender())
        return 1;
    std::cout << "acesa" << std::endl;
    for (;;)
        ::pause();
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("VELMORA_LUZ_FILHA"))
        return JanelaFilha(qEnvironmentVariable("VELMORA_LUZ_FILHA"));
    QCoreApplication TmpApp(argc, argv);
    TLuzTest TmpTeste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&TmpTeste, argc, argv);
}
#include "tst_luz.moc"
