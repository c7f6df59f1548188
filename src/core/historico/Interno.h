#pragma once

#include <QDateTime>

#include <cstdint>

// What the parts of the history share; not for use outside this folder.
namespace historico {

constexpr int64_t MinutoMs = 60000;
constexpr int64_t HoraMs = 3600 * 1000LL;
constexpr int64_t DiaMs = 86400000;

inline int64_t MinutoDe(int64_t XMs)
{
    const int64_t TmpResto = XMs % MinutoMs;
    return XMs - (TmpResto < 0 ? TmpResto + MinutoMs : TmpResto);
}

inline int64_t AgoraMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace historico
