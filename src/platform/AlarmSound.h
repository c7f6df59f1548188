#pragma once

#include <QString>

struct ca_context;

// Plays the alarm WAV through the desktop's event-sound library, which feeds
// the sound server from threads of its own: the UI thread sits in the
// cycle's plain pauses most of the time and could not keep a sound going.
// UI thread only.
class TAlarmSound {
public:
    TAlarmSound() = default;
    ~TAlarmSound();
    TAlarmSound(const TAlarmSound &) = delete;
    TAlarmSound &operator=(const TAlarmSound &) = delete;

    // Returns once the sound has started. A missing or unplayable file plays
    // nothing; false only when there is no sound server to play on. Calling
    // it again while the alarm still sounds starts it over.
    bool Tocar(const QString &XArquivo);

private:
    // Made at first use: the program's start does not wait for the sound server.
    bool Abrir();
    void Fechar();

    ca_context *FContexto = nullptr;
};
