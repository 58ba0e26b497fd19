/*
 * Converts the reporting section between JSON and plain structs. Each reader fills a record, using
 * defaults for missing fields, and stores two things in its source: the object as read (raw) and
 * the plain form of the record just after reading (asRead). Each writer builds the plain form
 * again and passes it with that source to overlayJson. The snapshot must be taken once the record
 * is complete, or an unedited record would already differ from it.
 */
#include "model/ReportDefinition.h"
#include "model/JsonFields.h"

#include <QJsonArray>
#include <QSet>

namespace ostrel::tessan {

namespace {

// Only a real JSON boolean counts; "true" as text, 1 or a missing key gives the fallback.
bool flag(const QJsonObject &o, const char *key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// A missing key or a value that is not an array gives an empty list. An entry that is not an
// object reaches the reader as an empty object and becomes a record of defaults, so the number and
// order of entries are kept.
template <typename Item, typename Reader>
QList<Item> readList(const QJsonObject &o, const char *key, Reader reader)
{
    QList<Item> out;
    for (const QJsonValue &v : o.value(QLatin1String(key)).toArray())
        out << reader(v.toObject());
    return out;
}

template <typename Item, typename Writer>
QJsonArray writeList(const QList<Item> &items, Writer writer)
{
    QJsonArray out;
    for (const Item &item : items)
        out.append(writer(item));
    return out;
}

// Empty or repeated ids get a fresh one; the first of two equal ids keeps it.
template <typename Item>
void repairIds(QList<Item> &items)
{
    // Holds the ids as they are after repair, so ids "a", "a", "" become "a" and two fresh ones.
    QSet<QString> taken;
    for (Item &item : items) {
        if (item.id.isEmpty() || taken.contains(item.id))
            item.id = freshUuid();
        taken.insert(item.id);
    }
}

QJsonObject plainParameter(const ReportParameter &p)
{
    return {{QStringLiteral("name"), p.name},
            {QStringLiteral("type"), p.type},
            {QStringLiteral("defaultValue"), p.defaultValue},
            {QStringLiteral("description"), p.description}};
}

QJsonObject plainDataSource(const ReportDataSource &d)
{
    return {{QStringLiteral("id"), d.id},
            {QStringLiteral("name"), d.name},
            {QStringLiteral("type"), d.type},
            {QStringLiteral("definition"), d.definition}};
}

QJsonObject plainSchedule(const ReportSchedule &s)
{
    QJsonObject o{{QStringLiteral("enabled"), s.enabled},
                  {QStringLiteral("cronExpression"), s.cronExpression},
                  {QStringLiteral("timezone"), s.timezone}};
    // The key is written only when there are parameters, so an empty map and a missing one have
    // the same plain form.
    if (!s.parameters.isEmpty()) {
        // A stored value that is not text reads as "" and goes back as stored while it stays so.
        const QJsonObject stored = s.source.raw.value(QStringLiteral("parameters")).toObject();
        QJsonObject parameters;
        for (auto it = s.parameters.begin(); it != s.parameters.end(); ++it) {
            // A stored 5 reads as "" and is written back as 5; once the text is set to "7", "7" is
            // written. A stored string that was cleared is not treated as untouched, so the empty
            // text is written.
            const QJsonValue before = stored.value(it.key());
            const bool untouched = !before.isUndefined() && !before.isString() && it.value().isEmpty();
            parameters.insert(it.key(), untouched ? before : QJsonValue(it.value()));
        }
        o.insert(QStringLiteral("parameters"), parameters);
    }
    return o;
}

QJsonObject plainDelivery(const ReportDistribution &d)
{
    return {{QStringLiteral("emailRecipients"), QJsonArray::fromStringList(d.emailRecipients)},
            {QStringLiteral("filePath"), d.filePath},
            {QStringLiteral("ftpUrl"), d.ftpUrl},
            {QStringLiteral("ftpCredentialRef"), d.ftpCredentialRef}};
}

QJsonObject plainShape(const ReportShape &s)
{
    QJsonObject o{{QStringLiteral("id"), s.id},         {QStringLiteral("type"), s.type},
                  {QStringLiteral("x"), s.x},           {QStringLiteral("y"), s.y},
                  {QStringLiteral("width"), s.width},   {QStringLiteral("height"), s.height},
                  {QStringLiteral("binding"), s.binding}, {QStringLiteral("properties"), s.properties}};
    // No key stands for no bindings, and the reader turns a missing key into an empty object.
    if (!s.bindings.isEmpty())
        o.insert(QStringLiteral("bindings"), s.bindings);
    return o;
}

// groupBy and repeatOnContinuation are written only when they differ from their defaults. The
// reader must keep the same defaults, empty and true, or a band written without these keys would
// come back changed.
QJsonObject plainBand(const ReportBand &b)
{
    QJsonObject o{{QStringLiteral("id"), b.id},
                  {QStringLiteral("type"), b.type},
                  {QStringLiteral("height"), b.height},
                  {QStringLiteral("visible"), b.visible},
                  {QStringLiteral("shapes"), writeList(b.shapes, reportShapeToJson)}};
    if (!b.groupBy.isEmpty())
        o.insert(QStringLiteral("groupBy"), b.groupBy);
    if (!b.repeatOnContinuation)
        o.insert(QStringLiteral("repeatOnContinuation"), false);
    return o;
}

// shapeOrigin is the same at reading and at writing, so comparing with asRead cannot reveal it as
// a change; reportLayoutToJson sets it separately for that reason.
QJsonObject plainLayout(const ReportLayout &l)
{
    return {{QStringLiteral("marginTop"), l.marginTop},
            {QStringLiteral("marginBottom"), l.marginBottom},
            {QStringLiteral("marginLeft"), l.marginLeft},
            {QStringLiteral("marginRight"), l.marginRight},
            {QStringLiteral("bands"), writeList(l.bands, reportBandToJson)},
            {QStringLiteral("shapeOrigin"), QStringLiteral("band")}};
}

// Nested records go through their own ToJson functions rather than the plain ones. Each is thus
// overlaid on its own source first, and the report's plain form holds those results.
QJsonObject plainReport(const ReportData &r)
{
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("name"), r.name},
            {QStringLiteral("description"), r.description},
            {QStringLiteral("format"), r.format},
            {QStringLiteral("pageSize"), r.pageSize},
            {QStringLiteral("orientation"), r.orientation},
            {QStringLiteral("parameters"), writeList(r.parameters, reportParameterToJson)},
            {QStringLiteral("dataSources"), writeList(r.dataSources, reportDataSourceToJson)},
            {QStringLiteral("schedules"), writeList(r.schedules, reportScheduleToJson)},
            {QStringLiteral("distribution"), reportDeliveryToJson(r.distribution)},
            {QStringLiteral("layout"), reportLayoutToJson(r.layout)}};
}

QJsonObject plainConfig(const ReportConfig &c)
{
    return {{QStringLiteral("enabled"), c.enabled},
            {QStringLiteral("reports"), writeList(c.reports, reportDefinitionToJson)}};
}

} // namespace

// Stands in for a report that has no layout key. The band ids are fixed and so repeat from report
// to report; a band is looked up within one layout, where they are distinct.
ReportLayout defaultReportLayout()
{
    ReportLayout layout;
    const auto band = [](const char *id, const char *type, double height) {
        ReportBand b;
        b.id = QString::fromLatin1(id);
        b.type = QString::fromLatin1(type);
        b.height = height;
        return b;
    };
    layout.bands = {band("band-page-header", "pageHeader", 72), band("band-detail", "detail", 432),
                    band("band-page-footer", "pageFooter", 72)};
    return layout;
}

ReportParameter reportParameterFromJson(const QJsonObject &o)
{
    ReportParameter p;
    p.name = textField(o, "name");
    // The member's own initial value serves as the fallback, which keeps the default for a text
    // field in one place, the struct. The other readers do the same.
    p.type = textField(o, "type", p.type);
    p.defaultValue = textField(o, "defaultValue");
    p.description = textField(o, "description");
    p.source = {o, plainParameter(p)};
    return p;
}

QJsonObject reportParameterToJson(const ReportParameter &p)
{
    return overlayJson(p.source, plainParameter(p));
}

ReportDataSource reportDataSourceFromJson(const QJsonObject &o)
{
    ReportDataSource d;
    d.id = textField(o, "id");
    d.name = textField(o, "name");
    d.type = textField(o, "type", d.type);
    d.definition = textField(o, "definition");
    d.source = {o, plainDataSource(d)};
    return d;
}

QJsonObject reportDataSourceToJson(const ReportDataSource &d)
{
    return overlayJson(d.source, plainDataSource(d));
}

ReportSchedule reportScheduleFromJson(const QJsonObject &o)
{
    ReportSchedule s;
    s.enabled = flag(o, "enabled", false);
    s.cronExpression = textField(o, "cronExpression", s.cronExpression);
    s.timezone = textField(o, "timezone", s.timezone);
    const QJsonValue parameters = o.value(QStringLiteral("parameters"));
    // Anything but an object leaves the map empty. Inside it, a value that is not text is kept as
    // an entry with an empty string, so its key is not lost.
    if (parameters.isObject()) {
        const QJsonObject map = parameters.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            s.parameters.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
    }
    // raw has to be set before plainSchedule runs, because that function looks up stored parameter
    // values in it. With both set in one step, a stored 5 would appear as "" in asRead but as 5 at
    // writing, and an unedited schedule would look changed.
    s.source.raw = o;
    s.source.asRead = plainSchedule(s);
    return s;
}

QJsonObject reportScheduleToJson(const ReportSchedule &s)
{
    return overlayJson(s.source, plainSchedule(s));
}

ReportDistribution reportDeliveryFromJson(const QJsonObject &o)
{
    ReportDistribution d;
    // An entry that is not text becomes an empty string instead of being dropped, so the
    // recipients keep their count and positions.
    for (const QJsonValue &v : o.value(QStringLiteral("emailRecipients")).toArray())
        d.emailRecipients << (v.isString() ? v.toString() : QString());
    d.filePath = textField(o, "filePath");
    d.ftpUrl = textField(o, "ftpUrl");
    d.ftpCredentialRef = textField(o, "ftpCredentialRef");
    d.source = {o, plainDelivery(d)};
    return d;
}

QJsonObject reportDeliveryToJson(const ReportDistribution &d)
{
    return overlayJson(d.source, plainDelivery(d));
}

// Leaves asRead unset. The band reader fills it in after it has repaired the ids, so a shape read
// on its own has raw but no snapshot.
ReportShape reportShapeFromJson(const QJsonObject &o)
{
    ReportShape s;
    s.id = textField(o, "id");
    s.type = textField(o, "type", s.type);
    // The numeric fallbacks here repeat the initial values in the struct and have to be changed
    // along with them.
    s.x = numberField(o, "x", 0);
    s.y = numberField(o, "y", 0);
    s.width = numberField(o, "width", 100);
    s.height = numberField(o, "height", 20);
    s.binding = textField(o, "binding");
    s.properties = o.value(QStringLiteral("properties")).toObject();
    s.bindings = o.value(QStringLiteral("bindings")).toObject();
    s.source.raw = o;
    return s;
}

QJsonObject reportShapeToJson(const ReportShape &s)
{
    return overlayJson(s.source, plainShape(s));
}

// Like the shape reader, leaves the band's own asRead to its caller, since the band's id may still
// be replaced by the layout reader.
ReportBand reportBandFromJson(const QJsonObject &o)
{
    ReportBand b;
    b.id = textField(o, "id");
    b.type = textField(o, "type", b.type);
    b.height = numberField(o, "height", 72.0);
    b.visible = flag(o, "visible", true);
    b.shapes = readList<ReportShape>(o, "shapes", reportShapeFromJson);
    // Ids are repaired before the snapshots are taken. A fresh id is then part of asRead and does
    // not count as an edit; the other way round, merely opening a document with a repeated id
    // would change it.
    repairIds(b.shapes);
    for (ReportShape &shape : b.shapes)
        shape.source.asRead = plainShape(shape);
    b.groupBy = textField(o, "groupBy");
    b.repeatOnContinuation = flag(o, "repeatOnContinuation", true);
    b.source.raw = o;
    return b;
}

QJsonObject reportBandToJson(const ReportBand &b)
{
    return overlayJson(b.source, plainBand(b));
}

ReportLayout reportLayoutFromJson(const QJsonObject &o)
{
    ReportLayout l;
    l.marginTop = numberField(o, "marginTop", 36.0);
    l.marginBottom = numberField(o, "marginBottom", 36.0);
    l.marginLeft = numberField(o, "marginLeft", 36.0);
    l.marginRight = numberField(o, "marginRight", 36.0);
    l.bands = readList<ReportBand>(o, "bands", reportBandFromJson);
    // Same order as for shapes: repair, then snapshot. The band's plain form contains its shapes
    // as written, which works because their snapshots were set in reportBandFromJson.
    repairIds(l.bands);
    for (ReportBand &band : l.bands)
        band.source.asRead = plainBand(band);
    // Comes last because the plain layout includes the output of each band, which depends on the
    // band's snapshot.
    l.source = {o, plainLayout(l)};
    return l;
}

QJsonObject reportLayoutToJson(const ReportLayout &l)
{
    // If the result equals the stored object, nothing was edited and it is returned as it is, so a
    // stored layout that lacks shapeOrigin does not gain one just by being read and written.
    QJsonObject out = overlayJson(l.source, plainLayout(l));
    // Shapes are written relative to their band; an edited layout says so.
    if (out != l.source.raw)
        out.insert(QStringLiteral("shapeOrigin"), QStringLiteral("band"));
    return out;
}

ReportData reportDefinitionFromJson(const QJsonObject &o)
{
    ReportData r;
    r.id = textField(o, "id");
    r.name = textField(o, "name");
    r.description = textField(o, "description");
    r.format = textField(o, "format", r.format);
    r.pageSize = textField(o, "pageSize", r.pageSize);
    r.orientation = textField(o, "orientation", r.orientation);
    r.schedules = readList<ReportSchedule>(o, "schedules", reportScheduleFromJson);
    r.distribution = reportDeliveryFromJson(o.value(QStringLiteral("distribution")).toObject());
    r.parameters = readList<ReportParameter>(o, "parameters", reportParameterFromJson);
    r.dataSources = readList<ReportDataSource>(o, "dataSources", reportDataSourceFromJson);
    // The test is for the key, not its content: a report without "layout" gets the three default
    // bands, while "layout": null is read as an empty object and gives default margins and no
    // bands.
    r.layout = o.contains(QStringLiteral("layout")) ? reportLayoutFromJson(o.value(QStringLiteral("layout")).toObject())
                                                     : defaultReportLayout();
    // Taken after the nested records are read, since the plain report is built from their output
    // too.
    r.source = {o, plainReport(r)};
    return r;
}

QJsonObject reportDefinitionToJson(const ReportData &r)
{
    return overlayJson(r.source, plainReport(r));
}

// A section that does not say whether it is enabled counts as enabled, as in the struct.
ReportConfig reportingConfigFromJson(const QJsonObject &o)
{
    ReportConfig c;
    c.enabled = flag(o, "enabled", true);
    c.reports = readList<ReportData>(o, "reports", reportDefinitionFromJson);
    c.source = {o, plainConfig(c)};
    return c;
}

QJsonObject reportingConfigToJson(const ReportConfig &c)
{
    return overlayJson(c.source, plainConfig(c));
}

} // namespace ostrel::tessan
