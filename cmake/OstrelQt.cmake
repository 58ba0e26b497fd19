# Helpers for the Qt programs, their libraries and their tests.
#
#   ostrel_qt_target(<target> MODULES <Qt modules>...)
#     Precompiles the Qt headers the programs' files use most, from the modules the
#     target links (Core, Gui, Widgets, Network), so each file does not parse them
#     again. Qt WebEngine stays out: only the files that show web pages include it.
#
#   ostrel_qt_test(<target> [ROOT <folder> FILES <files>...])
#     A Qt test program's own code is compiled like the gateway tests
#     (OSTREL_TEST_OPTIMIZE). It gets no precompiled header: Qt's test module puts the
#     build and source folders' absolute paths on its compile lines, so a header
#     precompiled with them would miss the compiler cache, and every object built on
#     it, in any other clone. FILES are compiled a few to one translation unit, each
#     included by its path relative to ROOT (an include folder of the target); moc still
#     reads every file. Names in their anonymous namespaces must not repeat.

set(OSTREL_QT_PCH_Core <QObject> <QString> <QStringList> <QList> <QSet> <QVariant> <QByteArray>
    <QJsonObject> <QJsonArray> <QJsonDocument> <QTimer> <QPointer> <QFile> <QDir> <QUrl>
    <QSettings> <QRegularExpression> <QDebug>)
set(OSTREL_QT_PCH_Gui <QColor> <QFont> <QPainter>)
set(OSTREL_QT_PCH_Widgets <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QLineEdit>
    <QVBoxLayout> <QHBoxLayout>)
set(OSTREL_QT_PCH_Network <QNetworkAccessManager> <QNetworkRequest> <QNetworkReply>)

function(ostrel_qt_target target)
  cmake_parse_arguments(A "" "" "MODULES" ${ARGN})
  set(headers ${OSTREL_QT_PCH_Core})
  foreach(module ${A_MODULES})
    list(APPEND headers ${OSTREL_QT_PCH_${module}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

function(ostrel_qt_test target)
  cmake_parse_arguments(A "" "ROOT" "FILES" ${ARGN})
  target_compile_options(${target} PRIVATE ${OSTREL_TEST_OPTIMIZE})
  if(A_FILES AND OSTREL_UNITY_TESTS)
    ostrel_batches(units "${target}" "${A_ROOT}" ${OSTREL_TEST_BATCH} ${A_FILES})
    set(included ${A_FILES})
    list(REMOVE_ITEM included ${units})
    set_source_files_properties(${included} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${units} ${included})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  elseif(A_FILES)
    target_sources(${target} PRIVATE ${A_FILES})
  endif()
endfunction()
