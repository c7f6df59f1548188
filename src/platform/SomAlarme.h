#pragma once

#include "core/Servicos.h"

#include <QString>

struct ca_context;

// Plays the alarm WAV through the desktop's event-sound library, which feeds
// the sound server from threads of its own: the UI thread sits in the
// cycle's plain pauses most of the time and could not keep a sound going.
// UI thread only.
class TSomAlarme : public ISomAlarme {
public:
    TSomAlarme() = default;
    ~TSomAlarme();
    TSomAlarme(const TSomAlarme &) = delete;
    TSomAlarme &operator=(const TSomAlarme &) = delete;

    // Returns once the sound has started. A missing or unplayable file plays
    // nothing; false only when there is no sound server to play on. Calling
    // it again while the alarm still sounds starts it over.
    bool Tocar(const QString &XArquivo) override;

private:
    // Made at first use: the program's start does not wait for the sound server.
    bool Abrir();
    void Fechar();

    ca_context *FContexto = nullptr;
};
