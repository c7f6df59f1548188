#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

// Plays the alarm WAV without blocking; kept alive by the window so that a
// sound is never cut short.
class TAlarmSound : public QObject {
    Q_OBJECT
public:
    explicit TAlarmSound(QObject *Parent = nullptr);
    // A missing or unplayable file plays nothing and reports nothing.
    // Calling it again while the alarm still sounds starts it over.
    void Tocar(const QString &XArquivo);

    // The effect doing the playing, for whoever wants to watch it.
    QSoundEffect *Efeito();

private:
    void EstadoMudou();

    QSoundEffect *FEfeito = nullptr;
    bool FPendente = false; // asked to play while the file was still loading
};
