# Helpers for the Qt programs, their libraries and their tests.
#
#   ostrel_qt_target(<target> MODULES <Qt modules>... [BATCH_ROOT <folder>])
#     Precompiles the Qt headers the programs' files use most, from the modules the
#     target links (Core, Gui, Widgets, Network), so each file does not parse them
#     again. Qt WebEngine stays out: only the files that show web pages include it.
#     Every target with Widgets shares one such header (ostrel_pch_qt), made once:
#     each copy takes a quarter of a gigabyte of the build folder. The targets without
#     Widgets share one of the Core headers (ostrel_pch_qt_core) the same way; the few
#     Gui or Network headers they use are parsed by their files.
#     With BATCH_ROOT, the target's .cpp files are compiled a few to one translation
#     unit, each included by its path relative to that folder, as the gateway areas'
#     are (OSTREL_UNITY_AREAS); moc still reads every file.
#
#   ostrel_qt_test(<target> [ROOT <folder> FILES <files>...])
#     A Qt test program's own code is compiled like the gateway tests
#     (OSTREL_TEST_OPTIMIZE). It gets no precompiled header: Qt's test module puts the
#     build and source folders' absolute paths on its compile lines, so a header
#     precompiled with them would miss the compiler cache, and every object built on
#     it, in any other clone. FILES are compiled a few to one translation unit, each
#     included by its path relative to ROOT (an include folder of the target); moc still
#     reads every file. So that any two files can share a unit, each keeps what is its own (its
#     helpers, constants, test class and using-directives) in a namespace named after it
#     (TestMenuRoad.cpp: menuroad); configuring fails for a file with file-local names and no
#     such namespace. An anonymous namespace is no help: a unit has one.

set(OSTREL_QT_PCH_Core <QObject> <QString> <QStringList> <QList> <QSet> <QVariant> <QByteArray>
    <QJsonObject> <QJsonArray> <QJsonDocument> <QTimer> <QPointer> <QFile> <QDir> <QUrl>
    <QSettings> <QRegularExpression> <QDebug>)
set(OSTREL_QT_PCH_Gui <QColor> <QFont> <QPainter>)
set(OSTREL_QT_PCH_Widgets <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QLineEdit>
    <QVBoxLayout> <QHBoxLayout>)
set(OSTREL_QT_PCH_Network <QNetworkAccessManager> <QNetworkRequest> <QNetworkReply>)

# Adds <files> to <target> in batches under <root>; the files themselves stay in the
# target, not compiled, so moc reads them.
function(ostrel_qt_batches target root size)
  ostrel_batches(units "${target}" "${root}" ${size} ${ARGN})
  set(included ${ARGN})
  list(REMOVE_ITEM included ${units})
  set_source_files_properties(${included} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${units} ${included})
  target_include_directories(${target} PRIVATE "${root}")
  # GCC takes an included source file for a header and warns on its anonymous types.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# A shared precompiled header, made by a stub library that links only the given Qt modules
# (no other library: their definitions would differ). Two are made: `ostrel_pch_qt` for the
# widget targets, and `ostrel_pch_qt_core` of QtCore's headers only, which every target without
# Widgets can use whichever of Gui and Network it links.
function(ostrel_qt_pch_owner owner stub_name)
  if(TARGET ${owner})
    return()
  endif()
  set(stub "${PROJECT_BINARY_DIR}/pch/${stub_name}.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "namespace ostrel { int ${owner}_stub() { return 0; } }\n")
  endif()
  set(libraries)
  set(headers)
  foreach(module ${ARGN})
    list(APPEND libraries Qt6::${module})
    list(APPEND headers ${OSTREL_QT_PCH_${module}})
  endforeach()
  add_library(${owner} STATIC "${stub}")
  target_link_libraries(${owner} PRIVATE ${libraries})
  target_compile_options(${owner} PRIVATE -Wall -Wextra -Werror=invalid-pch)
  target_precompile_headers(${owner} PRIVATE ${headers})
endfunction()

function(ostrel_qt_target target)
  cmake_parse_arguments(A "" "BATCH_ROOT" "MODULES" ${ARGN})
  if("Widgets" IN_LIST A_MODULES)
    # A widget target links Gui and Network through the kit as well.
    ostrel_qt_pch_owner(ostrel_pch_qt qt_stub Core Gui Widgets Network)
    set(owner ostrel_pch_qt)
  else()
    ostrel_qt_pch_owner(ostrel_pch_qt_core qt_core_stub Core)
    set(owner ostrel_pch_qt_core)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
  if(A_BATCH_ROOT AND OSTREL_UNITY_AREAS)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    ostrel_qt_batches(${target} "${A_BATCH_ROOT}" ${OSTREL_AREA_BATCH} ${sources})
  endif()
endfunction()

function(ostrel_qt_test target)
  cmake_parse_arguments(A "" "ROOT" "FILES" ${ARGN})
  foreach(src ${A_FILES})
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "^Test" "" own "${stem}")
    string(TOLOWER "${own}" own)
    file(READ "${src}" text)
    if(text MATCHES "\n(namespace {|static |const |constexpr |class |struct |using )"
       AND NOT text MATCHES "\nnamespace ${own} {" AND NOT text MATCHES "\nint main\\(")
      message(FATAL_ERROR "${src}: its own names belong in namespace ${own}, as in the other test files of its folder")
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE ${OSTREL_TEST_OPTIMIZE})
  if(A_FILES AND OSTREL_UNITY_TESTS)
    ostrel_qt_batches(${target} "${A_ROOT}" ${OSTREL_TEST_BATCH} ${A_FILES})
  elseif(A_FILES)
    target_sources(${target} PRIVATE ${A_FILES})
  endif()
endfunction()
