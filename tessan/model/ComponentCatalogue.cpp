#include "model/ComponentCatalogue.h"

namespace ostrel::tessan {

const QList<CatalogueEntry> &componentCatalogue()
{
    using C = ComponentItem;
    static const QList<CatalogueEntry> entries = [] {
        const struct {
            const char *group;
            const char *label;
            const char *id;
            C::ComponentType type;
        } table[] = {
            {"Components", "Label", "label", C::Label},
            {"Components", "Button", "button", C::Button},
            {"Components", "Value Display", "value-display", C::ValueDisplay},
            {"Components", "Text Input", "text-input", C::TextInput},
            {"Components", "Multistate Label", "multistate-label", C::MultistateLabel},
            {"Components", "Progress Bar", "progress-bar", C::ProgressBar},
            {"Components", "Trend Chart", "trend-chart", C::TrendChart},
            {"Components", "Gauge", "gauge", C::Gauge},
            {"Components", "Moving Analog Indicator", "moving-analog-indicator", C::MovingAnalogIndicator},
            {"Components", "Status Indicator", "status-indicator", C::StatusIndicator},
            {"Components", "Toggle", "toggle", C::Toggle},
            {"Components", "Slider", "slider", C::Slider},
            {"Components", "Alarm Table", "alarm-table", C::AlarmTable},
            {"Components", "Icon", "icon", C::Icon},
            {"Components", "Image", "image", C::Image},
            {"Components", "SVG Drawing", "svg", C::Svg},
            {"Components", "Embedded View", "embedded-view", C::EmbeddedView},
            {"Components", "Flex Repeater", "flex-repeater", C::FlexRepeater},
            {"Components", "Report Viewer", "report-viewer", C::ReportViewer},
            {"Components", "Ondira Summary", "ondira-summary", C::OndiraSummary},
            {"Components", "Ondira Chat", "ondira-chat", C::OndiraChat},
            {"Components", "Dropdown", "dropdown", C::Dropdown},
            {"Components", "Checkbox / Radio Group", "choice-group", C::ChoiceGroup},
            {"Components", "Numeric Stepper", "numeric-stepper", C::NumericStepper},
            {"Components", "Sparkline", "sparkline", C::Sparkline},
            {"Components", "Data Table", "data-table", C::DataTable},
            {"Components", "Multistate Button", "multistate-button", C::MultistateButton},
            {"Components", "Date / Time Range", "date-range", C::DateRange},
            {"Components", "Bar Chart", "bar-chart", C::BarChart},
            {"Components", "Map", "map", C::Map},
            {"Components", "Tree", "tree", C::Tree},
            {"Components", "Tree Table", "tree-table", C::TreeTable},
            {"Components", "Video Player", "video-player", C::VideoPlayer},
            {"Components", "Loop Indicator", "loop-indicator", C::LoopIndicator},
            {"Components", "Alarm Banner", "alarm-banner", C::AlarmBanner},
            {"Components", "Sequence Indicator", "sequence-indicator", C::SequenceIndicator},
            {"Components", "Tag Table", "tag-table", C::TagTable},
            {"Components", "Editable Grid", "editable-grid", C::EditableGrid},
            {"Components", "Event Log", "event-log", C::EventLog},
            {"Components", "State Timeline", "state-timeline", C::StateTimeline},
            {"Components", "Schedule Editor", "schedule-editor", C::ScheduleEditor},
            {"Components", "Document Viewer", "document-viewer", C::DocumentViewer},
            {"Components", "Heat Trace Line", "heat-trace-line", C::HeatTraceLine},
            {"Process", "Tank", "tank", C::Tank},
            {"Process", "Motor", "motor", C::Motor},
            {"Process", "Pump", "pump", C::Pump},
            {"Process", "Valve", "valve", C::Valve},
            {"Process", "Multi-Port Valve", "multiport-valve", C::MultiportValve},
            {"Process", "Equipment", "equipment", C::Equipment},
            {"Containers", "Coordinate", "coordinate", C::Coordinate},
            {"Containers", "Flex Row", "flex-row", C::FlexRow},
            {"Containers", "Flex Column", "flex-column", C::FlexColumn},
            {"Containers", "Tab", "tab", C::Tab},
            {"Containers", "Breakpoint Container", "breakpoint-container", C::BreakpointContainer},
        };
        QList<CatalogueEntry> out;
        for (const auto &row : table)
            out << CatalogueEntry{QString::fromLatin1(row.group), QString::fromLatin1(row.label),
                                  QString::fromLatin1(row.id), row.type};
        return out;
    }();
    return entries;
}

const QHash<int, QString> &componentTypeIds()
{
    static const QHash<int, QString> ids = [] {
        QHash<int, QString> out;
        for (const CatalogueEntry &entry : componentCatalogue())
            out.insert(entry.type, entry.typeId);
        return out;
    }();
    return ids;
}

QString componentTypeId(int type)
{
    return componentTypeIds().value(type, QStringLiteral("label"));
}

} // namespace ostrel::tessan
