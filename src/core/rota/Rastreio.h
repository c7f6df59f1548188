#pragma once

#include "core/rota/Rota.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

// How far and how patiently a trace goes.
struct TOpcoesRastreio {
    int FTtlMaximo = 30;
    int FSondasPorSalto = 3;      // sent at once, each on a thread of its own
    int FEsperaMs = 1000;         // each probe's wait
    int FSilenciosSeguidos = 3;   // this many silent hops in a row end the trace
    // Looked at between hops: set, the trace ends with what it has.
    const std::atomic<bool> *FCancelado = nullptr;
};

// The route to XDestino hop by hop, from TTL 1: each hop's probes go out
// together, and the next hop waits for them. It ends at the destination's
// answer, at an "unreachable", after FSilenciosSeguidos silent hops in a
// row, at FTtlMaximo, or when no ICMP socket can be opened (that hop is left
// out). A silent hop stays, with an empty address. Blocks for as long as it
// takes (about one wait per silent hop): never on the UI thread.
TRastro Rastrear(IRotas &XRotas, const std::string &XDestino, int XMomento, int64_t XQuandoMs,
                 const TOpcoesRastreio &XOpcoes = {});

// The trace as a text table, one line per hop under a header: hop number,
// address ("???" when silent), Loss%, Snt, and Last, Avg, Best, Wrst, StDev
// in ms with one decimal ("-" without answers). Lines end in '\n'.
QString TextoRastro(const TRastro &XRastro);
