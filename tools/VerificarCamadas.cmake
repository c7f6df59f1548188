# Run at every build: what the core may take from the system. The layers'
# include roots already refuse headers of the wrong layer; these system
# headers are found from anywhere, so they are looked for here.
file(GLOB_RECURSE TmpFontes "${FONTES}/core/*.cpp" "${FONTES}/core/*.h")
set(TmpErros "")
foreach(TmpFonte ${TmpFontes})
    file(STRINGS "${TmpFonte}" TmpLinhas REGEX "^[ \t]*#[ \t]*include")
    foreach(TmpLinha ${TmpLinhas})
        if(TmpLinha MATCHES "<(X11/|curl/|canberra|dbus/|QtWidgets|QtGui|QtDBus|QtPrintSupport|QDBus|QWidget|QApplication|QGuiApplication|QPainter|QImage|QColor|qcustomplot)"
           OR TmpLinha MATCHES "\"\\.\\./")
            file(RELATIVE_PATH TmpNome "${FONTES}" "${TmpFonte}")
            string(APPEND TmpErros "  ${TmpNome}: ${TmpLinha}\n")
        endif()
    endforeach()
endforeach()
# Nowhere a relative climb out of a layer.
file(GLOB_RECURSE TmpTodas "${FONTES}/*.cpp" "${FONTES}/*.h")
foreach(TmpFonte ${TmpTodas})
    file(STRINGS "${TmpFonte}" TmpLinhas REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
    foreach(TmpLinha ${TmpLinhas})
        file(RELATIVE_PATH TmpNome "${FONTES}" "${TmpFonte}")
        string(APPEND TmpErros "  ${TmpNome}: ${TmpLinha}\n")
    endforeach()
endforeach()
if(TmpErros)
    message(FATAL_ERROR "Includes against the layers (core takes Qt Core only):\n${TmpErros}")
endif()
