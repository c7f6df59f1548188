#pragma once

#include <string>
#include <sys/types.h>

// A private session bus for one test: a dbus-daemon listening on a socket in
// a temporary folder, which starts no service installed on the machine, and
// the stand-ins of desktop services the test asks for. Each stand-in is a
// process of its own: the program's UI thread sleeps in its pauses, and a
// stand-in living in it could not answer then.
//
// Plain C++ without Qt's event machinery, so that it can start before the
// application object does (Qt keeps the first session bus it connects to).
// Everything started ends with the test process, also when it crashes.
class TSessaoDBus {
public:
    enum class TServico { Notificacoes, Bandeja };

    TSessaoDBus();
    ~TSessaoDBus(); // stops everything and removes the folder
    TSessaoDBus(const TSessaoDBus &) = delete;
    TSessaoDBus &operator=(const TSessaoDBus &) = delete;

    // Whether dbus-daemon can be found on PATH.
    static bool Instalado();

    // Returns once the bus takes clients; XErro says what failed otherwise.
    bool Iniciar(std::string *XErro = nullptr);
    void Parar();
    // For DBUS_SESSION_BUS_ADDRESS; empty while not running.
    const std::string &Endereco() const { return FEndereco; }

    // Starts the stand-in for XServico and returns once it owns its name.
    // What it receives goes, one JSON object a line, to Registro(XServico),
    // which starts out empty.
    bool IniciarServico(TServico XServico, std::string *XErro = nullptr);
    // Ends it and waits for it: its name is gone from the bus afterwards.
    void PararServico(TServico XServico);
    std::string Registro(TServico XServico) const;

private:
    std::string FDir;
    std::string FEndereco;
    pid_t FDaemon = -1;
    pid_t FServicos[2] = {-1, -1};
};
