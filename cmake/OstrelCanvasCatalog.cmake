# Copies the component catalogue into the canvas page as a script, which a page loaded from a
# file can read: cmake -DIN=<componentCatalog.json> -DOUT=<component-catalog.js> -P this file.
file(READ "${IN}" catalog)
file(WRITE "${OUT}.part" "// Copied by the build from shared/catalog/componentCatalog.json; edit that file instead.\n"
                         "window.ostrelComponentCatalog = ${catalog};\n")
file(RENAME "${OUT}.part" "${OUT}")
