#pragma once

#include <QHash>
#include <QList>
#include <QString>

// The component types the palette offers, in its three groups, with the type
// id the canvas page and the project files use for each. The table is the
// shared component catalogue, built into the program as a resource.
namespace ostrel::tessan {

struct ComponentItem {
    enum ComponentType : int {
        Label = 0, Button, ValueDisplay, ProgressBar, TrendChart, Gauge, StatusIndicator, Toggle, Slider, AlarmTable,
        Icon, Image, Svg, EmbeddedView, FlexRepeater, ReportViewer, OndiraSummary, OndiraChat, Tank, Motor, Pump,
        Valve, MultiportValve, Equipment, Coordinate, FlexRow, FlexColumn, Tab, Dropdown, ChoiceGroup, NumericStepper,
        Sparkline, DataTable, MultistateButton, DateRange, BarChart, Map, Tree, VideoPlayer, LoopIndicator, AlarmBanner,
        SequenceIndicator, TagTable, EditableGrid, EventLog, TreeTable, StateTimeline, ScheduleEditor, DocumentViewer,
        TextInput, MultistateLabel, MovingAnalogIndicator, HeatTraceLine, BreakpointContainer,
    };
};

struct CatalogueEntry {
    QString group; // "Components", "Process" or "Containers"
    QString label;
    QString typeId;
    ComponentItem::ComponentType type;
};

inline constexpr char kComponentCatalogResource[] = ":/catalog/componentCatalog.json";

// The palette's entries in their order of display.
const QList<CatalogueEntry> &componentCatalogue();
// Every type value to its type id (54 pairs).
const QHash<int, QString> &componentTypeIds();
// The type id of a value; "label" for a value without one.
QString componentTypeId(int type);

} // namespace ostrel::tessan
