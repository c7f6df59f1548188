#include "platform/AlarmSound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

TAlarmSound::TAlarmSound(QObject *Parent) : QObject(Parent) {}

QSoundEffect *TAlarmSound::Efeito()
{
    // Made at first use: the program's start does not wait for the audio system.
    if (!FEfeito) {
        FEfeito = new QSoundEffect(this);
        connect(FEfeito, &QSoundEffect::statusChanged, this, &TAlarmSound::EstadoMudou);
    }
    return FEfeito;
}

void TAlarmSound::Tocar(const QString &XArquivo)
{
    const QFileInfo TmpInfo(XArquivo);
    if (!TmpInfo.isFile())
        return;
    const QUrl TmpUrl = QUrl::fromLocalFile(TmpInfo.absoluteFilePath());
    Efeito();
    // After an error the same source is loaded afresh: the file may have been fixed since.
    if (FEfeito->status() == QSoundEffect::Error)
        FEfeito->setSource(QUrl());
    if (FEfeito->source() != TmpUrl)
        FEfeito->setSource(TmpUrl);
    // The file loads in the background. play() before it is loaded would
    // leave a broken file marked as playing, so play once it is Ready.
    if (FEfeito->status() == QSoundEffect::Ready) {
        FPendente = false;
        FEfeito->play();
    } else {
        FPendente = true;
    }
}

void TAlarmSound::EstadoMudou()
{
    if (!FPendente)
        return;
    switch (FEfeito->status()) {
    case QSoundEffect::Ready:
        FPendente = false;
        FEfeito->play();
        break;
    case QSoundEffect::Error:
        FPendente = false; // not a sound we can play: stay quiet
        break;
    default:
        break;
    }
}
