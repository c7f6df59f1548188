#pragma once

#include <array>
#include <cstdint>
#include <string>

// The history's rows as the program handles them.

// One evaluated cycle.
struct TCicloHistorico {
    int64_t FInicioMs = 0;                          // when its probes went out, UTC ms
    std::array<int32_t, 3> FTemposUs{-1, -1, -1};   // each probe's reply time in µs, -1 lost

    int Respostas() const;
};

// One minute of one address. Reply times in µs, -1 when nothing answered.
struct TResumoMinuto {
    int64_t FMinutoMs = 0; // start of the minute, UTC ms
    int FEnviados = 0;
    int FPerdidos = 0;
    int32_t FMinimoUs = -1;
    int32_t FP10Us = -1;
    int32_t FP25Us = -1;
    int32_t FP50Us = -1;
    int32_t FP75Us = -1;
    int32_t FP90Us = -1;
    int32_t FMaximoUs = -1;

    bool operator==(const TResumoMinuto &) const = default;
};

// From the first unanswered cycle to the first answered one, by the cycles'
// starts: windows on one address make one outage of their cycles together.
struct TQueda {
    int64_t FInicioMs = 0;
    int64_t FFimMs = -1;  // -1: still open
    bool FAlarme = false; // the connection-loss alarm was raised during it
    bool FParada = false; // closed by the end of the run, not by an answer
    int64_t FId = 0;      // the row's id in the file (0 when not read from it)
    std::string FCausa{}; // the latest cause judged during it; empty when none was
};

// What was judged to be behind an outage, at XQuandoMs. An outage keeps
// each change of cause, oldest first.
struct TCausaHistorico {
    int64_t FQuandoMs = 0;
    std::string FCausa;       // "sem rede", "roteador", "provedor", "destino" or "indeterminada"
    std::string FTexto;       // the sentence shown to the user
    std::string FTestemunhas; // a JSON text of what each witness answered

    bool operator==(const TCausaHistorico &) const = default;
};

// Time nobody watched the link: the machine asleep, or the program standing
// still (a stopped process, a paused machine). Neither is an outage or loss.
// Also the moment the wall clock was set (start and end the same, by FPassoMs).
struct TPausaHistorico {
    enum TTipo { Suspenso = 1, Parado = 2, Relogio = 3 };
    int64_t FInicioMs = 0;
    int64_t FFimMs = 0;
    int FTipo = Suspenso;
    int64_t FPassoMs = 0; // Relogio: how far the wall clock moved, + ahead

    bool operator==(const TPausaHistorico &) const = default;
};

// The address a host name was probed at from FQuandoMs on. The name is
// resolved again now and then: a row is kept at each change.
struct TEnderecoDoNome {
    int64_t FQuandoMs = 0;
    std::string FIp; // IPv4 or IPv6 text

    bool operator==(const TEnderecoDoNome &) const = default;
};

// One slice of a chart's time axis: [FInicioMs, FFimMs). Reply times in µs,
// -1 when nothing answered in it.
struct TFatia {
    int64_t FInicioMs = 0;
    int64_t FFimMs = 0;
    int FEnviados = 0;
    int FPerdidos = 0;
    int32_t FMinimoUs = -1;
    int32_t FP10Us = -1;
    int32_t FP50Us = -1;
    int32_t FP90Us = -1;
    int32_t FMaximoUs = -1;

    bool operator==(const TFatia &) const = default;
};
