#pragma once

#include <QString>

#include <chrono>

// When the host answers again after an alarm, how long it was gone: from
// the start of the first unanswered cycle of that outage to the start of
// the first answered one. Once per outage.
class TAvisoRetorno {
public:
    using TInstante = std::chrono::steady_clock::time_point;

    // Every evaluated cycle: its answers, whether it raised the alarm, and
    // when its probes went out. Returns the notice's text once XConfirmar
    // cycles in a row have answered after an alarm (the outage ended at the
    // first of them), empty otherwise.
    QString Avaliar(int XRespostas, bool XAlarme, TInstante XInicioCiclo, int XConfirmar = 1);

    // Forgets any outage: a run starts, or another host is watched.
    void Reiniciar() { *this = TAvisoRetorno(); }

    // "Conexão restabelecida após Xh Ym Zs", rounded to the second.
    static QString Texto(std::chrono::milliseconds XDuracao);
    // "Xh Ym Zs", rounded to the second.
    static QString Duracao(std::chrono::milliseconds XDuracao);

private:
    bool FSemResposta = false; // the last cycle had no answer
    TInstante FInicioQueda{};
    bool FAlarmeAberto = false; // an alarm that no notice has followed yet
    int FRespondidos = 0;       // answered cycles in a row
    TInstante FInicioRetorno{}; // the first of them
};
