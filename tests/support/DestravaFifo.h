#pragma once

// For tests that hand a FIFO to code that must never block on it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

// A reader stuck in open() on a FIFO waits for a writer forever. After a
// long while this opens the writing end once, so such a reader comes back
// and the test fails instead of hanging; Travou() says that it had to.
class TDestravaFifo {
public:
    explicit TDestravaFifo(const QString &XFifo) : FNome(QFile::encodeName(XFifo))
    {
        FThread = std::thread([this] {
            std::unique_lock<std::mutex> Lock(FMutex);
            if (FFim.wait_for(Lock, std::chrono::seconds(20), [this] { return FParar; }))
                return;
            while (!FParar) {
                // Succeeds only while a reader is waiting.
                const int Fd = open(FNome.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (Fd >= 0) {
                    FTravou = true;
                    close(Fd);
                }
                FFim.wait_for(Lock, std::chrono::milliseconds(100), [this] { return FParar; });
            }
        });
    }
    ~TDestravaFifo() { Parar(); }
    bool Travou()
    {
        Parar();
        return FTravou;
    }

private:
    void Parar()
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            FParar = true;
        }
        FFim.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    QByteArray FNome;
    std::mutex FMutex;
    std::condition_variable FFim;
    bool FParar = false;
    bool FTravou = false;
    std::thread FThread;
};
