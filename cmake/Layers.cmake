# The layers of the tree and what each may use: read by cmake/CheckLayers.cmake (CTest test
# `layers`), which fails on any include or link line that reaches a layer not named here.
#
#   quarn_layer(<name> IN <folders and files> [USES <layers>])
#
# IN names the layer's folders and single files, relative to the top of the tree; a file
# belongs to the layer of the longest entry that holds it. A header generated from an IDL file
# (<stem>.h, <stem>NotImpl.h) belongs to the IDL file's layer. USES names the layers directly
# below (each defined further up this file, so no cycle can be written) and takes in what
# those may use; `platform/*` stands for every layer whose name starts with `platform/`, `*`
# for every layer. A layer always uses itself.

# The platform layer: the base, the registry store on it, the COM runtime on both (with the
# local server in platform/com/localserver: activation uses its client), and the services on
# the runtime, which use none of each other.
quarn_layer(platform/base      IN platform/base)
quarn_layer(platform/registry  IN platform/registry  USES platform/base)
quarn_layer(platform/com       IN platform/com       USES platform/registry)
quarn_layer(platform/eventlog  IN platform/eventlog  USES platform/com)
quarn_layer(platform/resources IN platform/resources USES platform/com)
quarn_layer(platform/secrets   IN platform/secrets   USES platform/com)
quarn_layer(platform/serial    IN platform/serial    USES platform/com)
quarn_layer(platform/xml       IN platform/xml       USES platform/com)

# QuarnAPI: the type library (QuarnAPI.idl, what every client of the API sees), the reader link,
# the interchange documents, the module's shell (entry points, registration), the object
# framework, the automation objects, and on top the object map that names every class. The
# registration tool stands beside it on the platform.
quarn_layer(api/idl            IN api/QuarnAPI.idl   USES platform/com)
quarn_layer(api/link           IN api/link           USES api/idl platform/*)
quarn_layer(api/exchange       IN api/exchange       USES api/link)
quarn_layer(api/module         IN api                USES api/link)
quarn_layer(api/framework      IN api/framework      USES api/exchange api/module)
quarn_layer(api/objects        IN api/objects        USES api/framework)
quarn_layer(api/map            IN api/ObjectMap.cpp  USES api/objects)
quarn_layer(api/regsvr         IN api/regsvr         USES platform/*)

# The program: its own widgets, the shell (what every window shares, the run, the HTML view,
# the main window), the wizards, the panes and on top the program's entry and wiring.
quarn_layer(gui/controls       IN gui/controls       USES api/* platform/*)
quarn_layer(gui/shell/base     IN gui/shell/base     USES gui/controls)
quarn_layer(gui/shell          IN gui/shell          USES gui/shell/base)
quarn_layer(gui/shell/html     IN gui/shell/html     USES gui/shell)
quarn_layer(gui/shell/frame    IN gui/shell/frame    USES gui/shell/html)
quarn_layer(gui/wizards        IN gui/wizards        USES gui/shell/frame)
quarn_layer(gui/panes          IN gui/panes          USES gui/wizards)
quarn_layer(gui/app            IN gui/app            USES gui/panes)

# Beside them. The simulator is a second reading of the readers' protocol: the platform only,
# never the API's code. Its firmware-package tool (sim/firmware-tool) stands apart: it checks
# the package it wrote with the program's own firmware file check. The IDL compiler runs before the code it generates is
# built: the platform's base at most. The examples are clients: the platform, the type library,
# and the link, which the example client links so that the module it loads shares its runtime.
quarn_layer(sim                IN sim                USES platform/*)
quarn_layer(sim/firmware-tool  IN sim/firmware-tool  USES sim api/objects)
quarn_layer(tools              IN tools              USES platform/base)
quarn_layer(examples           IN examples           USES platform/* api/idl api/link)

# The tests and the benchmarks reach every layer (the assembled program's tests, the API's
# tests on the simulator); nothing above uses them.
quarn_layer(tests              IN tests bench        USES *)
