// The designer's canvas page: shows the open view, lets the engineer select, move, size and add
// components, and hands every finished gesture to the designer through the bridge. The page keeps
// no project state of its own: it redraws from the model the bridge sends back.
(function () {
  "use strict";

  var R = window.OstrelScreenRender;
  var catalog = window.ostrelComponentCatalog || { types: {} };
  var bridge = null;
  var model = null;
  var screenName = "";
  var screen = null;          // the open view as the model holds it (a copy the page edits per gesture)
  var drawnRevision = -1;     // the designer's revision of the view the copy was drawn from
  var selection = [];         // ids
  var insertTarget = "";      // container id that new components go into; empty = the root
  var zoom = 1;
  var grid = { show: false, snap: false, size: 10 };
  var playing = false;
  var interaction = "read";
  var caps = null;
  var canvasMode = "select";
  var live = {};              // "componentId|key" -> value shown in Preview
  var subscriptions = [];
  var subscribed = {};        // subscription id -> its component and binding key
  var bindingErrors = {};     // subscription id -> the failure its last value came with
  var errorsSent = "[]";
  var errorsChanged = false;
  var pending = Object.create(null); // component ids to repaint on the next frame
  var frameQueued = false;
  var frames = 0;
  var draws = 0;
  var models = 0;             // project changes the page was told of
  var gesture = null;
  // Flushes asked while a gesture was under way, answered once it has ended.
  var flushesAfterGesture = [];
  function gestureEnded() {
    flushesAfterGesture.splice(0).forEach(function (answer) { setTimeout(answer, 0); });
  }
  var upsertsInFlight = 0;    // edits sent to the designer whose answer has not come back
  var skippedModel = false;   // a model passed over because a newer edit of the page was on its way
  var screenFetches = 0;      // "screenSelected" answers still to come from the bridge
  var afterFetch = null;      // a selection sent meanwhile, made once the view it names is drawn
  var overrideAsked = false;  // the designer was asked once to override the inherited view shown
  var insertsAfterFetch = []; // insertions sent meanwhile: they belong in that view, not the one left
  var placing = null;         // a template waiting for the click that says where it goes

  var renderer = null;

  function byId(id) { return document.getElementById(id); }
  function isObject(v) { return R.isObject(v); }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }

  function labels() {
    var out = {};
    var types = isObject(catalog.types) ? catalog.types : {};
    Object.keys(types).forEach(function (t) { if (isObject(types[t]) && typeof types[t].label === "string") out[t] = types[t].label; });
    return out;
  }

  function toast(text) {
    var box = byId("toast");
    box.textContent = String(text).slice(0, 300);
    box.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () { box.hidden = true; }, 4000);
  }

  function newId() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    var b = new Uint8Array(16);
    crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var h = Array.prototype.map.call(b, function (x) { return (x + 256).toString(16).slice(1); }).join("");
    return h.slice(0, 8) + "-" + h.slice(8, 12) + "-" + h.slice(12, 16) + "-" + h.slice(16, 20) + "-" + h.slice(20);
  }

  // --- The tree of the open view ---------------------------------------------------------------

  function find(id) {
    var result = null;
    var walk = function (c, parent, depth) {
      if (result || !isObject(c) || depth > 64) return;
      if (c.id === id) { result = { component: c, parent: parent }; return; }
      if (Array.isArray(c.children)) c.children.forEach(function (child) { walk(child, c, depth + 1); });
    };
    if (screen && isObject(screen.root)) walk(screen.root, null, 0);
    return result;
  }

  // Every component of the view by its id, the first in tree order as find takes it: a whole
  // selection (thousands after Select all) is looked up in one walk rather than one per component.
  function hitsById() {
    var out = new Map();
    var walk = function (c, parent, depth) {
      if (!isObject(c) || depth > 64) return;
      if (!out.has(c.id)) out.set(c.id, { component: c, parent: parent });
      if (Array.isArray(c.children)) c.children.forEach(function (child) { walk(child, c, depth + 1); });
    };
    if (screen && isObject(screen.root)) walk(screen.root, null, 0);
    return out;
  }

  function meta(c) { return isObject(c.props) && isObject(c.props.meta) ? c.props.meta : {}; }
  function locked(c) { return meta(c).locked === true; }
  function rootId() { return screen && isObject(screen.root) ? screen.root.id : ""; }

  // Only the project's own views are edited here; one it inherits is shown read-only.
  function ownView() {
    var list = model && Array.isArray(model.screens) ? model.screens : [];
    for (var i = 0; i < list.length; ++i) if (isObject(list[i]) && list[i].name === screenName) return true;
    return false;
  }

  // An edit of an inherited view goes nowhere: the designer asks once whether to override it.
  function editable() {
    if (ownView()) return true;
    if (!screenName || !screen || !isObject(screen.root)) return false;
    if (!overrideAsked && bridge) {
      overrideAsked = true;
      bridge.requestOverrideInheritedScreen(screenName);
    } else {
      toast("\u201C" + screenName.slice(0, 80) + "\u201D is inherited and read-only. Use Override in this project to edit a copy.");
    }
    return false;
  }

  function selectionData(id, found) {
    var hit = found || find(id);
    if (!hit) return null;
    var data = copy(hit.component);
    data.parentType = hit.parent ? String(hit.parent.type || "") : "";
    if (!hit.parent) data.isRoot = true;
    data.screenName = screenName;
    return data;
  }

  // --- Selection -------------------------------------------------------------------------------

  function report() {
    if (!bridge) return;
    if (selection.length === 0) bridge.notifyComponentDeselected();
    else if (selection.length === 1) bridge.notifyComponentSelected(selection[0], selectionData(selection[0]) || {});
    else {
      var at = hitsById();
      bridge.notifyMultiSelectionChanged(selection.map(function (id) { return selectionData(id, at.get(id)); }).filter(Boolean));
    }
  }

  function setSelection(ids, quiet) {
    var seen = new Set(), at = hitsById();
    selection = ids.filter(function (id) {
      if (!id || seen.has(id) || !at.has(id)) return false;
      seen.add(id);
      return true;
    });
    drawOverlay();
    if (!quiet) report();
  }

  // The designer sends a selection right after the view it opens: it waits for that view's drawing.
  function whenDrawn(run) {
    if (screenFetches) afterFetch = run;
    else run();
  }

  // A click on a grouped component takes its whole group.
  function withGroup(id) {
    var hit = find(id);
    var group = hit ? meta(hit.component).groupId : "";
    if (!group || !hit.parent) return [id];
    return hit.parent.children.filter(function (c) { return isObject(c) && meta(c).groupId === group; }).map(function (c) { return c.id; });
  }

  // --- Drawing ---------------------------------------------------------------------------------

  function showOnly(which) {
    byId("welcome").hidden = which !== "welcome";
    byId("overview").hidden = which !== "overview";
    byId("viewport").hidden = which !== "canvas";
  }

  function screenFromModel(name) {
    var list = model && Array.isArray(model.screens) ? model.screens : [];
    for (var i = 0; i < list.length; ++i) if (isObject(list[i]) && list[i].name === name) return list[i];
    var inherited = model && Array.isArray(model.inheritedScreens) ? model.inheritedScreens : [];
    for (var j = 0; j < inherited.length; ++j) if (isObject(inherited[j]) && inherited[j].name === name) return inherited[j];
    return null;
  }

  function liveValue(id, key) {
    if (!playing) return undefined;
    var k = id + "|" + key;
    return Object.prototype.hasOwnProperty.call(live, k) ? live[k] : undefined;
  }

  // --- Embedded views: drawn read-only inside their box, from the model the page holds --------

  var MAX_EMBED_DEPTH = 4;      // views inside views inside the open one
  var EMBED_COMPONENTS = 5000;  // components all embeds of one drawing may add

  function embedNote(el, text) {
    var note = document.createElement("span");
    note.className = "osr-embed-note";
    note.textContent = text;
    el.appendChild(note);
  }

  // `chain` names the views being drawn around this embed: a view met again embeds itself.
  function embedder(chain, limit) {
    return function (c, el) {
      var p = isObject(c.props) ? c.props : {};
      var name = typeof p.viewName === "string" ? p.viewName : "";
      el.classList.add("osr-embed");
      if (!name) { embedNote(el, "No view chosen"); return; }
      var shown = "\u201C" + name.slice(0, 80) + "\u201D";
      if (chain.indexOf(name) >= 0) { embedNote(el, shown + " embeds itself"); return; }
      if (chain.length > MAX_EMBED_DEPTH) { embedNote(el, shown + " is nested too deep to show"); return; }
      var view = screenFromModel(name);
      if (!view || !isObject(view.root)) { embedNote(el, shown + " is not a view of this project"); return; }
      if (!(limit.left > 0)) { embedNote(el, shown + " is not drawn: too many components"); return; }
      var root = view.root;
      var boxW = Math.max(1, Number(c.width) || 400), boxH = Math.max(1, Number(c.height) || 300);
      var w = Number(root.width) > 0 ? Number(root.width) : boxW, h = Number(root.height) > 0 ? Number(root.height) : boxH;
      var scale = Math.min(boxW / w, boxH / h);
      if (!isFinite(scale) || scale <= 0) scale = 1;
      var content = document.createElement("div");
      content.className = "osr-embed-content";
      content.style.width = w + "px";
      content.style.height = h + "px";
      content.style.transform = "scale(" + scale + ")";
      new R.Renderer(content, {
        labels: labels(),
        captions: false,
        interactive: false,
        capabilities: function () { return playing ? caps : null; },
        limit: limit,
        embed: embedder(chain.concat([name]), limit)
      }).show({ name: name, root: root });
      // Its components are a picture: ids of their own would be taken for the open view's.
      Array.prototype.forEach.call(content.querySelectorAll("[data-id]"), function (inner) {
        inner.setAttribute("data-embedded-id", inner.getAttribute("data-id"));
        inner.removeAttribute("data-id");
      });
      el.appendChild(content);
    };
  }

  function draw() {
    if (!screenName) return;
    var stored = screenFromModel(screenName);
    screen = stored ? copy(stored) : { name: screenName, root: null };
    var revisions = model && isObject(model.viewRevisions) ? model.viewRevisions : {};
    drawnRevision = typeof revisions[screenName] === "number" ? revisions[screenName] : -1;
    showOnly("canvas");
    var stage = byId("stage");
    stage.className = playing ? "play" : "design";
    if (grid.show && !playing) stage.classList.add("grid");
    stage.style.setProperty("--grid-size", grid.size + "px");
    renderer = new R.Renderer(stage, {
      labels: labels(),
      captions: !playing,
      interactive: playing,
      liveValue: liveValue,
      capabilities: function () { return playing ? caps : null; },
      writeTag: writeTag,
      onAction: runAction,
      embed: embedder([screenName], { left: EMBED_COMPONENTS })
    });
    var root = renderer.show(screen);
    if (!root) {
      var empty = document.createElement("div");
      empty.className = "note";
      empty.textContent = "This view has no root container.";
      stage.appendChild(empty);
    }
    applyZoom();
    var drawn = hitsById();
    selection = selection.filter(function (id) { return drawn.has(id); });
    drawOverlay();
    draws++;
  }

  function applyZoom() {
    var root = screen && isObject(screen.root) ? screen.root : {};
    var w = Math.max(1, Number(root.width) || 800), h = Math.max(1, Number(root.height) || 600);
    byId("stage").style.transform = "scale(" + zoom + ")";
    byId("overlay").style.transform = "scale(" + zoom + ")";
    sizeSizer(w, h);
  }

  // The scroll area's size: the view's at the present zoom.
  function sizeSizer(w, h) {
    byId("sizer").style.width = Math.ceil(w * zoom) + "px";
    byId("sizer").style.height = Math.ceil(h * zoom) + "px";
  }

  function rectOf(id) {
    var entry = renderer && renderer.entry(id);
    if (!entry) return null;
    var r = entry.el.getBoundingClientRect(), s = byId("stage").getBoundingClientRect();
    return { x: (r.left - s.left) / zoom, y: (r.top - s.top) / zoom, w: r.width / zoom, h: r.height / zoom };
  }

  // Every place is measured before anything is added: a box added before the next measure would
  // have the page laid out again for each selected component.
  function drawOverlay() {
    var overlay = byId("overlay");
    while (overlay.firstChild) overlay.removeChild(overlay.firstChild);
    if (playing || !renderer) return;
    // A band drag with nothing selected draws on every mouse move: no walk of the view for it.
    var at = selection.length ? hitsById() : new Map(), shown = document.createDocumentFragment();
    var rects = selection.map(function (id) { return rectOf(id); });
    rootHandles(shown);
    if (insertTarget && insertTarget !== rootId()) {
      var t = rectOf(insertTarget);
      if (t) shown.appendChild(box(t, "sel target"));
    }
    selection.forEach(function (id, i) {
      var r = rects[i], hit = at.get(id);
      if (!r || !hit) return;
      var b = box(r, locked(hit.component) ? "sel locked" : "sel");
      shown.appendChild(b);
      if (selection.length === 1 && !locked(hit.component) && movable(hit) && ownView() && !turned(hit.component)) {
        [["nw", 0, 0], ["n", 0.5, 0], ["ne", 1, 0], ["e", 1, 0.5], ["se", 1, 1], ["s", 0.5, 1], ["sw", 0, 1], ["w", 0, 0.5]].forEach(function (h) {
          var handle = document.createElement("div");
          handle.className = "handle";
          handle.setAttribute("data-h", h[0]);
          handle.style.left = (r.x + r.w * h[1]) + "px";
          handle.style.top = (r.y + r.h * h[2]) + "px";
          shown.appendChild(handle);
        });
      }
    });
    overlay.appendChild(shown);
  }

  // The view's own size: the handles on its right edge, bottom edge and corner size its root.
  function rootHandles(into) {
    var r = screen && isObject(screen.root) && ownView() ? rectOf(screen.root.id) : null;
    if (!r) return;
    [["e", 1, 0.5], ["s", 0.5, 1], ["se", 1, 1]].forEach(function (h) {
      var handle = document.createElement("div");
      handle.className = "root-handle";
      handle.setAttribute("data-root-h", h[0]);
      handle.title = "Drag to resize the view";
      handle.style.left = (r.x + r.w * h[1]) + "px";
      handle.style.top = (r.y + r.h * h[2]) + "px";
      into.appendChild(handle);
    });
  }

  // The sides a view can have, as the designer takes them. Only a dragged side is held to them:
  // the other keeps the size it has.
  var LEAST_VIEW_SIDE = 1, MOST_VIEW_SIDE = 10000;

  function viewSide(v) { return Math.max(LEAST_VIEW_SIDE, Math.min(MOST_VIEW_SIDE, v)); }

  function rootResized(g, dx, dy) {
    var w = g.from.w, h = g.from.h;
    if (g.handle.indexOf("e") >= 0) w = viewSide(snap(w + dx));
    if (g.handle.indexOf("s") >= 0) h = viewSide(snap(h + dy));
    return { w: w, h: h };
  }

  function rootSize() {
    var root = screen && isObject(screen.root) ? screen.root : {};
    return { w: Number(root.width) > 0 ? Number(root.width) : 800, h: Number(root.height) > 0 ? Number(root.height) : 600 };
  }

  function box(r, cls) {
    var b = document.createElement("div");
    b.className = cls;
    b.style.left = r.x + "px";
    b.style.top = r.y + "px";
    b.style.width = r.w + "px";
    b.style.height = r.h + "px";
    return b;
  }

  // The handles would stand on a turned component's bounding box while a resize works on its own
  // axes: a component that is turned, or sits in one that is, is sized in the inspector.
  function turned(c) {
    var up = parentMap();
    for (var n = 0; c && n < 66; c = up[c.id], ++n) {
      var angle = isObject(c.rotation) ? Number(c.rotation.angle) || 0 : 0;
      if (angle % 360 !== 0) return true;
    }
    return false;
  }

  // Components that sit in a coordinate container can be moved and sized by hand.
  function movable(hit) { return !!hit.parent && !R.isFlex(hit.parent.type) && hit.parent.type !== "tab"; }

  function showOverview() {
    screenName = "";
    screen = null;
    selection = [];
    showOnly("overview");
    var box = byId("overview");
    while (box.firstChild) box.removeChild(box.firstChild);
    var list = model && Array.isArray(model.screens) ? model.screens : [];
    if (list.length === 0) {
      box.textContent = "No views yet. Create one with File \u25B8 New view\u2026 (Ctrl+N).";
      return;
    }
    var table = document.createElement("table");
    var head = table.insertRow();
    ["Name", "Route", "Root Component", ""].forEach(function (h) {
      var th = document.createElement("th");
      th.textContent = h;
      head.appendChild(th);
    });
    list.forEach(function (s) {
      if (!isObject(s)) return;
      var row = table.insertRow();
      row.insertCell().textContent = String(s.name || "");
      row.insertCell().textContent = String(s.route || "");
      row.insertCell().textContent = isObject(s.root) ? String(s.root.type || "") : "";
      var actions = row.insertCell();
      [["Open Canvas", "openCanvas"], ["Properties…", "openViewProperties"]].forEach(function (a) {
        var b = document.createElement("button");
        b.textContent = a[0];
        b.addEventListener("click", function () { bridge.postMessage(a[1], { name: String(s.name || "") }); });
        actions.appendChild(b);
      });
    });
    box.appendChild(table);
  }

  // --- Edits: each finished gesture is one upsert, so one undo step in the designer -----------

  // Edits can follow each other faster than the designer answers (a held arrow key): the model
  // that answers one edit must not take back the next, already on its way. The page redraws from
  // the model once the last edit is answered, and at once when the designer refused it. Each edit
  // names the revision its copy was drawn from: when another change (the inspector, an undo, a
  // paste) came since, the designer puts only this edit's changes onto the view, or refuses the
  // edit where both changed the same thing, rather than take that change back.
  function commit(refused) {
    if (!bridge || !screen) return;
    // Whatever reached here for an inherited view is put back; the designer would refuse it.
    if (!ownView()) { redraw(); return; }
    upsertsInFlight++;
    var name = screenName;
    bridge.upsertDrawnScreen(copy(screen), drawnRevision, function (stored) {
      upsertsInFlight = Math.max(0, upsertsInFlight - 1);
      if (stored === false) {
        toast("The designer did not store this edit of \u201C" + name.slice(0, 80) + "\u201D.");
        if (refused) refused();
      }
      if (upsertsInFlight === 0 && (skippedModel || stored === false)) {
        skippedModel = false;
        if (screenName && !gesture) redraw();
      }
    });
  }

  function redraw() {
    var before = selection.slice();
    draw();
    if (before.length !== selection.length) report();
    if (playing) subscribe();
  }

  function snap(v) { return grid.snap ? Math.round(v / grid.size) * grid.size : Math.round(v); }

  function targetContainer() {
    var hit = insertTarget ? find(insertTarget) : null;
    return hit && R.isContainer(hit.component) ? hit.component : (screen ? screen.root : null);
  }

  function uniqueName(base) {
    var names = {};
    var walk = function (c, d) {
      if (!isObject(c) || d > 64) return;
      if (typeof meta(c).name === "string") names[meta(c).name] = true;
      if (Array.isArray(c.children)) c.children.forEach(function (x) { walk(x, d + 1); });
    };
    walk(screen.root, 0);
    for (var i = 1; i < 100000; ++i) if (!names[base + " " + i]) return base + " " + i;
    return base;
  }

  function newComponent(type) {
    var entry = isObject(catalog.types) && isObject(catalog.types[type]) ? catalog.types[type] : {};
    var c = { id: newId(), type: type, x: 0, y: 0,
              width: Number(entry.defaultWidth) > 0 ? Number(entry.defaultWidth) : 120,
              height: Number(entry.defaultHeight) > 0 ? Number(entry.defaultHeight) : 40,
              props: isObject(entry.propDefaults) ? copy(entry.propDefaults) : {} };
    (Array.isArray(entry.props) ? entry.props : []).forEach(function (p) {
      if (isObject(p) && (p.key === "text" || p.key === "label") && typeof p["default"] === "string" && p["default"]) c.props[p.key] = p["default"];
    });
    c.props.meta = { name: uniqueName(typeof entry.label === "string" ? entry.label : type) };
    if (isObject(entry.containerDefaults)) Object.keys(entry.containerDefaults).forEach(function (k) { c[k] = entry.containerDefaults[k]; });
    if (R.isContainer(c)) c.children = [];
    return c;
  }

  // Without a point the component goes to the middle of the insert target; with one (the
  // engineer said where with a click) there, kept inside it. A flex container lays it out in its flow.
  function place(c, point) {
    var parent = targetContainer();
    if (!parent || !editable()) return;
    if (!Array.isArray(parent.children)) parent.children = [];
    if (!R.isFlex(parent.type)) {
      var w = Number(parent.width) || 800, h = Number(parent.height) || 600;
      if (point) {
        var at = parent === screen.root ? { x: 0, y: 0 } : (rectOf(parent.id) || { x: 0, y: 0 });
        c.x = snap(Math.max(0, Math.min(w - c.width, point.x - at.x)));
        c.y = snap(Math.max(0, Math.min(h - c.height, point.y - at.y)));
      } else {
        c.x = snap(Math.max(0, (w - c.width) / 2));
        c.y = snap(Math.max(0, (h - c.height) / 2));
      }
    } else {
      c.props.flex = {};
    }
    parent.children.push(c);
    commit();
    setSelection([c.id]);
  }

  // A UDT instance as a template: a box named for the instance with one row per tag it holds,
  // its name and a value display bound to that tag. The instance itself is no tag: nothing binds to it.
  function udtTemplate(type, path, members) {
    var leaf = path.slice(path.indexOf("]") + 1).split("/").pop() || type;
    var c = newComponent("coordinate");
    c.props.meta.name = uniqueName(leaf);
    var rowH = 36, gap = 8, rows = Math.max(1, members.length);
    c.width = 336;
    c.height = gap + rows * (rowH + gap);
    c.children = [];
    var part = function (type, x, y, w, name) {
      var p = newComponent(type);
      p.x = x; p.y = y; p.width = w; p.height = rowH;
      p.props.meta.name = name;
      c.children.push(p);
      return p;
    };
    if (members.length === 0) {
      part("label", gap, gap, c.width - 2 * gap, c.props.meta.name + " note").props.text =
        "No tags of \u201C" + type + "\u201D are known for " + path + ".";
    }
    members.forEach(function (m, i) {
      var y = gap + i * (rowH + gap);
      part("label", gap, y, 150, c.props.meta.name + " " + m.path + " name").props.text = m.path;
      var value = part("value-display", 166, y, c.width - 166 - gap, c.props.meta.name + " " + m.path);
      if (m.units) value.props.units = m.units;
      value.bindings = { value: { id: newId(), type: "tag", path: path + "/" + m.path } };
    });
    return c;
  }

  function stopPlacing(said) {
    placing = null;
    byId("viewport").classList.remove("placing");
    if (said) toast(said);
  }

  // Each component's container, by id, in one walk of the view. The map has no prototype: an id
  // such as "constructor" or "__proto__" from a file written elsewhere is one as any other. An id
  // used twice is its first copy in tree order, as everywhere else on the page.
  function parentMap() {
    var up = Object.create(null);
    var walk = function (c, depth) {
      if (!isObject(c) || depth > 64 || !Array.isArray(c.children)) return;
      c.children.forEach(function (child) {
        if (!isObject(child)) return;
        if (!(child.id in up)) up[child.id] = c;
        walk(child, depth + 1);
      });
    };
    if (screen && isObject(screen.root)) walk(screen.root, 0);
    return up;
  }

  // A component inside another of the ids goes with it: it is left out, or it would move twice.
  function topmost(ids, up) {
    var chosen = new Set(ids);
    return ids.filter(function (id) {
      for (var p = up[id], n = 0; p && n < 64; p = up[p.id], ++n) if (chosen.has(p.id)) return false;
      return true;
    });
  }

  function movingIds(ids) {
    var at = hitsById();
    var moving = ids.filter(function (id) { var hit = at.get(id); return hit && !locked(hit.component) && movable(hit); });
    return moving.length > 1 ? topmost(moving, parentMap()) : moving;
  }

  // Where a component's container puts its children's 0,0 on the stage.
  function stageOrigin(id, up) {
    var chain = [], root = rootId();
    for (var p = up[id], n = 0; p && p.id !== root && n < 64; p = up[p.id], ++n) chain.unshift(p);
    var x = 0, y = 0;
    chain.forEach(function (a) {
      var outer = up[a.id];
      if (outer && !R.isFlex(outer.type) && outer.type !== "tab") {
        x += R.number(a.x, 0);
        y += R.number(a.y, 0);
      } else {
        var r = rectOf(a.id);
        if (r) { x = r.x; y = r.y; }
      }
    });
    return { x: x, y: y };
  }

  // Several components move by one offset, the one that brings their anchor (the one grabbed, else the
  // first that moves) onto the grid: each on its own would land on the grid and lose its spacing to the others.
  function groupOffset(origin, ids, anchor, dx, dy) {
    var a = ids.indexOf(anchor) >= 0 ? anchor : ids[0];
    if (!a || !origin[a]) return { x: 0, y: 0 };
    var ax = R.number(origin[a].x, 0), ay = R.number(origin[a].y, 0);
    return { x: snap(ax + dx) - ax, y: snap(ay + dy) - ay };
  }

  function moveBy(ids, dx, dy) {
    var moving = movingIds(ids), origin = Object.create(null), at = hitsById();
    moving.forEach(function (id) { var c = at.get(id).component; origin[id] = { x: c.x, y: c.y }; });
    var off = groupOffset(origin, moving, moving[0], dx, dy);
    moving.forEach(function (id) {
      var c = at.get(id).component;
      c.x = R.number(origin[id].x, 0) + off.x;
      c.y = R.number(origin[id].y, 0) + off.y;
    });
    return moving.length > 0;
  }

  // Several components line up on the stage, each written back in its own container's space;
  // one alone lines up in its container.
  function align(op, spacing) {
    if (!editable()) return;
    var up = parentMap(), found = hitsById();
    var hits = movingIds(selection).map(function (id) { return found.get(id); }).filter(Boolean);
    if (hits.length === 0) return;
    // Places and sizes are read as the renderer draws them: a finite number, anything else 0 (a
    // size below 0 as 0). A text such as "80" or "1e999" from a file written elsewhere is drawn as
    // 0, and arithmetic on it would put the line where nothing is drawn, or store null.
    var px = function (v) { return R.number(v, 0); };
    var size = function (v) { return Math.max(0, R.number(v, 0)); };
    var cw = function (c) { return size(c.width); };
    var ch = function (c) { return size(c.height); };
    var sx = function (h) { return h.origin.x + px(h.component.x); };
    var sy = function (h) { return h.origin.y + px(h.component.y); };
    var c0 = hits[0];
    var box;
    if (hits.length === 1) {
      hits[0].origin = { x: 0, y: 0 };
      box = { x: 0, y: 0, w: cw(c0.parent), h: ch(c0.parent) };
    } else {
      var x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity;
      hits.forEach(function (h) {
        h.origin = stageOrigin(h.component.id, up);
        var x = sx(h), y = sy(h);
        x1 = Math.min(x1, x); y1 = Math.min(y1, y);
        x2 = Math.max(x2, x + cw(h.component)); y2 = Math.max(y2, y + ch(h.component));
      });
      box = { x: x1, y: y1, w: x2 - x1, h: y2 - y1 };
    }
    var gap = Math.max(0, Number(spacing) || 0);
    if (op === "distributeH" || op === "distributeV") {
      var horizontal = op === "distributeH";
      hits.sort(function (a, b) { return horizontal ? sx(a) - sx(b) : sy(a) - sy(b); });
      var at = horizontal ? sx(hits[0]) : sy(hits[0]);
      hits.forEach(function (h) {
        if (horizontal) { h.component.x = Math.round(at - h.origin.x); at += cw(h.component) + gap; }
        else { h.component.y = Math.round(at - h.origin.y); at += ch(h.component) + gap; }
      });
    } else {
      hits.forEach(function (h) {
        var c = h.component, ox = h.origin.x, oy = h.origin.y;
        if (op === "left") c.x = box.x - ox;
        else if (op === "centerH") c.x = Math.round(box.x + (box.w - cw(c)) / 2) - ox;
        else if (op === "right") c.x = box.x + box.w - cw(c) - ox;
        else if (op === "top") c.y = box.y - oy;
        else if (op === "middleV") c.y = Math.round(box.y + (box.h - ch(c)) / 2) - oy;
        else if (op === "bottom") c.y = box.y + box.h - ch(c) - oy;
      });
    }
    commit();
  }

  // Several selected components keep their stacking among themselves: they move as a block to
  // the front or the back, or each one step past a neighbour that is not selected.
  function arrange(op) {
    if (!editable()) return;
    var parents = [], at = hitsById(), chosen = new Set(selection);
    selection.forEach(function (id) {
      var hit = at.get(id);
      if (hit && hit.parent && parents.indexOf(hit.parent) < 0) parents.push(hit.parent);
    });
    var changed = false;
    parents.forEach(function (parent) {
      var list = parent.children;
      var picked = list.map(function (c) { return isObject(c) && chosen.has(c.id); });
      var before = list.slice();
      if (op === "front" || op === "back") {
        var moving = list.filter(function (c, i) { return picked[i]; });
        var staying = list.filter(function (c, i) { return !picked[i]; });
        var order = op === "front" ? staying.concat(moving) : moving.concat(staying);
        list.splice.apply(list, [0, list.length].concat(order));
      } else if (op === "forward") {
        for (var i = list.length - 2; i >= 0; --i)
          if (picked[i] && !picked[i + 1]) { swap(list, picked, i, i + 1); }
      } else if (op === "backward") {
        for (var j = 1; j < list.length; ++j)
          if (picked[j] && !picked[j - 1]) { swap(list, picked, j, j - 1); }
      }
      changed = changed || list.some(function (c, i) { return c !== before[i]; });
    });
    if (changed) commit();
  }

  function swap(list, picked, a, b) {
    var c = list[a]; list[a] = list[b]; list[b] = c;
    var p = picked[a]; picked[a] = picked[b]; picked[b] = p;
  }

  function group(on) {
    var at = hitsById();
    var hits = selection.map(function (id) { return at.get(id); }).filter(Boolean);
    if (hits.length === 0 || (on && hits.length < 2) || !editable()) return;
    var id = newId();
    hits.forEach(function (h) {
      if (!isObject(h.component.props)) h.component.props = {};
      if (!isObject(h.component.props.meta)) h.component.props.meta = {};
      if (on) h.component.props.meta.groupId = id;
      else delete h.component.props.meta.groupId;
    });
    commit();
  }

  // The designer asks before it deletes one component; several go in one edit, one undo step,
  // rather than one question per component (hundreds after Select all).
  function removeSelection() {
    if (!editable()) return;
    var removed = 0, hits = hitsById();
    selection.slice().forEach(function (id) {
      var hit = hits.get(id);
      if (!hit || !hit.parent) return;
      var at = hit.parent.children.indexOf(hit.component);
      if (at < 0) return;
      hit.parent.children.splice(at, 1);
      removed++;
    });
    if (removed === 0) return;
    setSelection([]);
    commit();
    toast("Deleted " + removed + " components. Undo (Ctrl+Z) brings them back.");
  }

  // Tab and Shift+Tab take the selection on to the next or the previous component drawn, in the
  // order of the view's tree (a container, then what it holds), a grouped one with its group. Past
  // the last or before the first the key is not taken: it leaves the canvas as it would anywhere
  // else, so the keyboard is never held here.
  function tabOrder() {
    var out = [];
    var walk = function (c, depth) {
      if (!isObject(c) || depth > 64 || !Array.isArray(c.children)) return;
      c.children.forEach(function (child) {
        if (!isObject(child) || typeof child.id !== "string" || !child.id) return;
        // As a click: pipes only in the pipe modes, everything but pipes otherwise; nothing laid out of sight.
        var pipe = /pipe$/.test(String(child.type)), entry = renderer && renderer.entry(child.id);
        if ((canvasMode === "select" ? !pipe : pipe) && entry && entry.el.getClientRects().length > 0) out.push(child.id);
        walk(child, depth + 1);
      });
    };
    if (screen && isObject(screen.root)) walk(screen.root, 0);
    return out;
  }

  function selectNext(back) {
    var order = tabOrder(), step = back ? -1 : 1, chosen = new Set(selection), first = -1, last = -1;
    order.forEach(function (id, i) { if (chosen.has(id)) { if (first < 0) first = i; last = i; } });
    // On from the selected one furthest in the key's direction (the end of a group, of a band).
    var at = back ? first : last;
    var next = at < 0 ? (back ? order.length - 1 : 0) : at + step;
    while (next >= 0 && next < order.length && chosen.has(order[next])) next += step;
    if (next < 0 || next >= order.length) {
      // From the body, the page's last stop and its first, the key's own move goes on past the page.
      document.body.focus();
      return false;
    }
    setSelection(withGroup(order[next]));
    var entry = renderer.entry(order[next]);
    if (entry && entry.el.scrollIntoView) entry.el.scrollIntoView({ block: "nearest", inline: "nearest" });
    return true;
  }

  function selectAll() {
    var parent = targetContainer();
    setSelection(parent && Array.isArray(parent.children) ? parent.children.map(function (c) { return isObject(c) ? c.id : ""; }) : []);
  }

  // --- Preview: live values and tag writes -----------------------------------------------------

  function subscribe() {
    if (!bridge) return;
    subscriptions = playing && screen ? R.tagBindings(screen) : [];
    subscribed = {};
    var kept = {};
    subscriptions.forEach(function (s) {
      subscribed[s.id] = s;
      if (bindingErrors[s.id]) kept[s.id] = bindingErrors[s.id];
    });
    bindingErrors = kept;
    reportBindingErrors();
    bridge.setCanvasTagSubscriptions(subscriptions.map(function (s) {
      var out = { id: s.id, path: s.path };
      if (s.transforms) out.transforms = s.transforms;
      return out;
    }));
  }

  function onTagUpdate(payload) {
    if (!playing || typeof payload.id !== "string") return;
    var bar = payload.id.lastIndexOf("|");
    if (bar <= 0) return;
    live[payload.id] = payload.value;
    pending[payload.id.slice(0, bar)] = true;
    noteBindingError(payload);
    if (!frameQueued) {
      frameQueued = true;
      requestAnimationFrame(function () {
        frameQueued = false;
        frames++;
        if (errorsChanged) reportBindingErrors();
        var ids = Object.keys(pending);
        pending = Object.create(null);
        ids.forEach(function (id) { if (renderer) renderer.refresh(id); });
      });
    }
  }

  // A value whose transform chain failed carries the failure; the next good value clears it.
  function noteBindingError(payload) {
    var sub = subscribed[payload.id];
    if (!sub) return;
    var failure = payload.transformError;
    if (isObject(failure)) {
      bindingErrors[payload.id] = {
        componentId: sub.component,
        bindingKey: sub.key,
        kind: String(failure.kind === undefined ? "" : failure.kind).slice(0, 80),
        message: String(failure.message === undefined ? "" : failure.message).slice(0, 500)
      };
      errorsChanged = true;
    } else if (bindingErrors[payload.id]) {
      delete bindingErrors[payload.id];
      errorsChanged = true;
    }
  }

  // The designer lists the failures among the project's problems; an unchanged set is not sent again.
  function reportBindingErrors() {
    errorsChanged = false;
    if (!bridge) return;
    var list = [];
    subscriptions.forEach(function (s) { if (bindingErrors[s.id]) list.push(bindingErrors[s.id]); });
    var text = JSON.stringify(list);
    if (text === errorsSent) return;
    errorsSent = text;
    bridge.reportBindingErrors(list);
  }

  function writeTag(path, value) {
    if (!playing) return;
    if (interaction !== "readwrite") {
      toast("Tag writes are off: switch on Allow tag writes to command tags.");
      return;
    }
    bridge.writeCanvasTag(String(path).slice(0, 512), R.typedValue(value));
  }

  function runAction(action) {
    if (action.type === "writeTag") writeTag(action.tagPath, action.writeValue);
    else toast("\"" + String(action.type).slice(0, 40) + "\" runs in the browser HMI and Oculan.");
  }

  // --- Host events -----------------------------------------------------------------------------

  var handlers = {
    // Answered after the edits the keys and releases before it made, the channel keeping their
    // order: the designer saves or closes only once it holds the last finished edit. A task
    // behind the message lets input already queued for the page run first.
    // A gesture under way is answered behind its edit, once it ends; a shown page answers behind a
    // frame too, as moves already on their way are dispatched with frames.
    flushEdits: function (p) {
      var token = String(p.token || "").slice(0, 40);
      var answer = function () { if (bridge) bridge.postMessage("editsFlushed", { token: token }); };
      if (gesture) { flushesAfterGesture.push(answer); return; }
      if (document.visibilityState === "visible") requestAnimationFrame(function () { setTimeout(answer, 0); });
      else setTimeout(answer, 0);
    },
    screenSelected: function (p) {
      var name = String(p.name || "");
      if (name !== screenName) { selection = []; insertTarget = ""; overrideAsked = false; if (placing) stopPlacing(""); }
      screenName = name;
      screenFetches++;
      bridge.latestProjectScreens(function (m) {
        screenFetches--;
        model = m || model; draw(); if (playing) subscribe();
        if (!screenFetches) insertsAfterFetch.splice(0).forEach(function (insert) { insert(); });
        if (!screenFetches && afterFetch) { var run = afterFetch; afterFetch = null; run(); }
      });
    },
    viewsOverview: function () { bridge.latestProjectScreens(function (m) { model = m || model; showOverview(); }); },
    projectScreens: function (p) { model = p; if (screenName) { draw(); if (playing) subscribe(); } },
    screensModelChanged: function (p) {
      model = p;
      models++;
      if (!screenName) return;
      // The gesture's edit is made on this model when it ends (see onMouseUp).
      if (gesture) { gesture.modelChanged = true; return; }
      if (upsertsInFlight > 1) { skippedModel = true; return; }
      skippedModel = false;
      redraw();
    },
    selectComponent: function (p) { whenDrawn(function () { setSelection([String(p.id || "")]); }); },
    deepSelectComponent: function (p) {
      whenDrawn(function () {
        var hit = find(String(p.id || ""));
        if (!hit) return;
        insertTarget = R.isContainer(hit.component) ? hit.component.id : (hit.parent ? hit.parent.id : "");
        setSelection([hit.component.id]);
      });
    },
    selectAllComponents: selectAll,
    deselectComponents: function () { afterFetch = null; setSelection([]); },
    addComponent: function (p) {
      if (!screen || playing) return;
      var type = typeof p.type === "string" && /^[a-z0-9-]{1,64}$/.test(p.type) ? p.type : "label";
      place(newComponent(type));
    },
    addLibraryViewItem: function (p) {
      if (!screen || playing || typeof p.viewName !== "string") return;
      var c = newComponent("embedded-view");
      c.props.viewName = p.viewName;
      c.props.params = isObject(p.params) ? copy(p.params) : {};
      place(c);
    },
    // Asks where the template goes: the next click on the canvas places it, Escape drops it.
    promptUdtTemplate: function (p) {
      if (!screen || playing || !editable()) return;
      var path = typeof p.instancePath === "string" ? p.instancePath : "";
      var type = String(p.udtType || "UDT").slice(0, 64);
      if (path.charAt(0) !== "[" || path.indexOf("]") < 0 || path.length > 512) {
        toast("\u201C" + path.slice(0, 80) + "\u201D is no tag path: the template was not placed.");
        return;
      }
      var seen = new Set();
      var members = (Array.isArray(p.members) ? p.members : []).filter(function (m) {
        var ok = isObject(m) && typeof m.path === "string" && m.path.length > 0 && m.path.length <= 256 &&
                 !/[\[\]]/.test(m.path) && !seen.has(m.path);
        if (ok) seen.add(m.path);
        return ok;
      }).slice(0, 200).map(function (m) {
        return { path: m.path, units: typeof m.units === "string" ? m.units.slice(0, 32) : "" };
      });
      placing = { view: screenName, make: function () { return udtTemplate(type, path, members); } };
      byId("viewport").classList.add("placing");
      toast("Click where the \u201C" + type + "\u201D template of " + path.slice(0, 120) + " goes. Esc cancels.");
    },
    convertComponentType: function (p) {
      var hit = find(String(p.id || ""));
      if (!hit || typeof p.type !== "string" || !/^[a-z0-9-]{1,64}$/.test(p.type) || !editable()) return;
      hit.component.type = p.type;
      commit();
      report();
    },
    alignComponent: function (p) { if (!playing) align(String(p.alignment || ""), p.spacing); },
    arrange: function (p) { if (!playing) arrange(String(p.op || "")); },
    groupSelection: function () { if (!playing) group(true); },
    deleteSelection: function () { if (!playing && selection.length > 1) removeSelection(); },
    ungroupSelection: function () { if (!playing) group(false); },
    canvasZoom: function (p) {
      var op = String(p.op || "");
      if (op === "zoomIn") zoom = Math.min(4, zoom * 1.25);
      else if (op === "zoomOut") zoom = Math.max(0.1, zoom / 1.25);
      else if (op === "actual") zoom = 1;
      else if (op === "fit" && screen && isObject(screen.root)) {
        var v = byId("viewport");
        zoom = Math.max(0.1, Math.min(4, Math.min((v.clientWidth - 48) / (Number(screen.root.width) || 800),
                                                  (v.clientHeight - 48) / (Number(screen.root.height) || 600))));
      }
      zoom = Math.round(zoom * 1000) / 1000;
      applyZoom();
      drawOverlay();
      bridge.reportCanvasZoom(zoom);
    },
    canvasGridSettings: function (p) {
      grid.show = p.showGrid === true;
      grid.snap = p.snapToGrid === true;
      var stage = byId("stage");
      stage.classList.toggle("grid", grid.show && !playing);
    },
    canvasClearGuides: function () { drawOverlay(); },
    setCanvasMode: function (p) { canvasMode = String(p.mode || "select"); },
    setPlayMode: function (p) {
      playing = p.active === true;
      live = {};
      if (playing && placing) stopPlacing("");
      if (playing) selection = [];
      draw();
      subscribe();
    },
    setInteractionMode: function (p) { interaction = p.mode === "readwrite" ? "readwrite" : "read"; },
    previewSecurity: function (p) {
      caps = Array.isArray(p.caps) ? p.caps.map(String) : null;
      if (playing) draw();
    },
    tagUpdate: onTagUpdate,
    tagWriteResult: function (p) {
      var path = String(p.path || "");
      toast(p.ok === true ? "Wrote " + path : "Write to " + path + " failed: " + String(p.error || ""));
    }
  };

  var insertions = { addComponent: true, addLibraryViewItem: true, promptUdtTemplate: true };

  function onHostEvent(type, payload) {
    var handler = handlers[type];
    if (!handler) return;
    if (screenFetches && insertions[type]) {
      if (insertsAfterFetch.length < 64) insertsAfterFetch.push(function () { onHostEvent(type, payload); });
      return;
    }
    try {
      handler(isObject(payload) ? payload : {});
    } catch (e) {
      console.warn("[canvas] " + String(type).slice(0, 40) + ": " + String(e && e.message).slice(0, 200));
    }
  }

  // --- Mouse -----------------------------------------------------------------------------------

  function stagePoint(ev) {
    var s = byId("stage").getBoundingClientRect();
    return { x: (ev.clientX - s.left) / zoom, y: (ev.clientY - s.top) / zoom };
  }

  function componentAt(target) {
    var el = target && target.closest ? target.closest("#stage .osr-c") : null;
    var id = el ? el.getAttribute("data-id") : "";
    // The root is the empty canvas; pipes only in the pipe modes, everything but pipes otherwise.
    while (el && id) {
      var hit = find(id);
      var pipe = hit && /pipe$/.test(String(hit.component.type));
      if (id === rootId()) return "";
      if (canvasMode === "select" ? !pipe : pipe) return id;
      el = el.parentElement ? el.parentElement.closest("#stage .osr-c") : null;
      id = el ? el.getAttribute("data-id") : "";
    }
    return "";
  }

  function onMouseDown(ev) {
    if (ev.button !== 0 || playing || !screen) return;
    // A press on the page's own menu is its entry's click; hiding the menu now would send that click to the canvas.
    if (ev.target && ev.target.closest && ev.target.closest("#menu")) return;
    closeMenu();
    var handle = ev.target.closest ? ev.target.closest(".handle") : null;
    var start = stagePoint(ev);
    if (placing) {
      var make = placing.view === screenName ? placing.make : null;
      stopPlacing("");
      if (make) place(make(), start);
      ev.preventDefault();
      return;
    }
    var rootHandle = ev.target.closest ? ev.target.closest(".root-handle") : null;
    if (rootHandle) {
      if (editable())
        gesture = { kind: "rootResize", handle: rootHandle.getAttribute("data-root-h") || "", start: start, from: rootSize(), moved: false };
      ev.preventDefault();
      return;
    }
    if (handle && selection.length === 1) {
      var hit = find(selection[0]);
      gesture = { kind: "resize", handle: handle.getAttribute("data-h"), start: start, id: selection[0],
                  from: { x: hit.component.x, y: hit.component.y, w: hit.component.width, h: hit.component.height }, moved: false };
      ev.preventDefault();
      return;
    }
    var id = componentAt(ev.target);
    if (!id) {
      gesture = { kind: "band", start: start, add: ev.shiftKey || ev.ctrlKey, moved: false };
      ev.preventDefault();
      return;
    }
    var ids = withGroup(id);
    if (ev.shiftKey || ev.ctrlKey) {
      var on = selection.indexOf(id) >= 0;
      setSelection(on ? selection.filter(function (x) { return ids.indexOf(x) < 0; }) : selection.concat(ids));
      ev.preventDefault();
      return;
    }
    if (selection.indexOf(id) < 0) setSelection(ids);
    if (!ownView()) {
      gesture = { kind: "held", start: start, moved: false };
      ev.preventDefault();
      return;
    }
    var origin = Object.create(null), at = hitsById();
    selection.forEach(function (sid) { var h = at.get(sid); if (h) origin[sid] = { x: h.component.x, y: h.component.y }; });
    gesture = { kind: "move", start: start, origin: origin, anchor: id, moved: false };
    ev.preventDefault();
  }

  function onMouseMove(ev) {
    if (!gesture) return;
    var p = stagePoint(ev);
    var dx = p.x - gesture.start.x, dy = p.y - gesture.start.y;
    if (!gesture.moved && Math.abs(dx) < 3 && Math.abs(dy) < 3) return;
    if (gesture.kind === "held" && !gesture.moved)
      toast("\u201C" + screenName.slice(0, 80) + "\u201D is inherited and read-only. Use Override in this project to edit a copy.");
    gesture.moved = true;
    if (gesture.kind === "move") {
      var moving = movingIds(Object.keys(gesture.origin));
      var off = groupOffset(gesture.origin, moving, gesture.anchor, dx, dy);
      moving.forEach(function (id) {
        var entry = renderer.entry(id);
        if (!entry) return;
        entry.el.style.left = (R.number(gesture.origin[id].x, 0) + off.x) + "px";
        entry.el.style.top = (R.number(gesture.origin[id].y, 0) + off.y) + "px";
      });
      drawOverlay();
    } else if (gesture.kind === "resize") {
      var r = resized(gesture, dx, dy), e = renderer.entry(gesture.id);
      if (e) { e.el.style.left = r.x + "px"; e.el.style.top = r.y + "px"; e.el.style.width = r.w + "px"; e.el.style.height = r.h + "px"; }
      drawOverlay();
    } else if (gesture.kind === "rootResize") {
      var size = rootResized(gesture, dx, dy), rootEntry = renderer.entry(rootId());
      if (rootEntry) { rootEntry.el.style.width = size.w + "px"; rootEntry.el.style.height = size.h + "px"; }
      sizeSizer(size.w, size.h);
      drawOverlay();
      // The view's page properties follow while the edge is dragged; the release makes the edit.
      bridge.notifyRootResizing(size.w, size.h);
    } else if (gesture.kind === "band") {
      drawOverlay();
      var b = bandRect(gesture.start, p);
      byId("overlay").appendChild(box(b, "band"));
    }
  }

  // The dragged edges follow the pointer (onto the grid when it snaps); the edges opposite them
  // stay where they were, also when the pointer goes past them.
  function resized(g, dx, dy) {
    var f = g.from, h = g.handle, least = 4;
    var left = Number(f.x) || 0, top = Number(f.y) || 0;
    var right = left + (Number(f.w) || 0), bottom = top + (Number(f.h) || 0);
    if (h.indexOf("e") >= 0) right = Math.max(left + least, snap(right + dx));
    if (h.indexOf("s") >= 0) bottom = Math.max(top + least, snap(bottom + dy));
    if (h.indexOf("w") >= 0) left = Math.min(right - least, snap(left + dx));
    if (h.indexOf("n") >= 0) top = Math.min(bottom - least, snap(top + dy));
    return { x: left, y: top, w: right - left, h: bottom - top };
  }

  // The project changed while the button was held (another edit, an undo): the view is drawn
  // from the new model and the gesture starts from where its components stand there, so the
  // change and the gesture both hold. As in screensModelChanged: with more than one edit of the
  // page unanswered the model lacks the later ones, and it is drawn once they are answered.
  function rebase(g) {
    if (upsertsInFlight > 1) { skippedModel = true; return; }
    skippedModel = false;
    redraw();
    if (g.kind === "move") {
      var origin = Object.create(null), at = hitsById();
      Object.keys(g.origin).forEach(function (id) { var h = at.get(id); if (h) origin[id] = { x: h.component.x, y: h.component.y }; });
      g.origin = origin;
    } else if (g.kind === "resize") {
      var hit = find(g.id);
      if (hit) g.from = { x: hit.component.x, y: hit.component.y, w: hit.component.width, h: hit.component.height };
      else g.moved = false;
    } else if (g.kind === "rootResize") {
      g.from = rootSize();
    }
  }

  function bandRect(a, b) {
    return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  }

  function onMouseUp(ev) {
    var g = gesture;
    if (!g) return;
    gesture = null;
    // Behind the edit this release makes below.
    gestureEnded();
    var p = stagePoint(ev);
    if (g.modelChanged) rebase(g);
    if (g.kind === "move" && g.moved) {
      var moved = movingIds(Object.keys(g.origin));
      var by = groupOffset(g.origin, moved, g.anchor, p.x - g.start.x, p.y - g.start.y), at = hitsById();
      moved.forEach(function (id) {
        var c = at.get(id).component;
        c.x = R.number(g.origin[id].x, 0) + by.x;
        c.y = R.number(g.origin[id].y, 0) + by.y;
      });
      if (moved.length > 0) commit();
      else draw();
    } else if (g.kind === "resize" && g.moved) {
      var hit = find(g.id), r = resized(g, p.x - g.start.x, p.y - g.start.y);
      if (hit) { hit.component.x = r.x; hit.component.y = r.y; hit.component.width = r.w; hit.component.height = r.h; commit(); }
    } else if (g.kind === "rootResize" && g.moved) {
      var to = rootResized(g, p.x - g.start.x, p.y - g.start.y);
      // The page properties followed the drag: without an edit they are given the size back, as on Escape.
      var sizeBack = function () { bridge.notifyRootResizing(g.from.w, g.from.h); };
      if (!isObject(screen.root) || (to.w === g.from.w && to.h === g.from.h)) { redraw(); sizeBack(); return; }
      screen.root.width = to.w;
      screen.root.height = to.h;
      // The size the view's properties give it is the size it now has, as when it is set there.
      if (isObject(screen.props) && Object.keys(screen.props).length > 0) {
        var shown = isObject(screen.props.defaultSize) ? screen.props.defaultSize : {};
        shown.width = to.w;
        shown.height = to.h;
        screen.props.defaultSize = shown;
      }
      applyZoom();
      commit(sizeBack);
    } else if (g.kind === "band") {
      if (!g.moved) { if (!g.add) setSelection([]); else drawOverlay(); return; }
      var band = bandRect(g.start, p);
      var parent = targetContainer();
      var children = parent && Array.isArray(parent.children) ? parent.children : [];
      var touched = children.filter(function (c) {
        var r = isObject(c) ? rectOf(c.id) : null;
        return r && r.x < band.x + band.w && r.x + r.w > band.x && r.y < band.y + band.h && r.y + r.h > band.y;
      });
      // As a click does, the band takes the whole group of a grouped component it touches, at the
      // first touched member's place, in its container's order: an id stands for its first copy in
      // the tree, the one drawn and moved.
      var at = hitsById(), done = new Map(), grouped = [];
      touched.forEach(function (c) {
        var hit = at.get(c.id), group = hit ? meta(hit.component).groupId : "";
        if (!group || !hit.parent) { grouped.push(c.id); return; }
        var seen = done.get(hit.parent) || new Set();
        done.set(hit.parent, seen);
        if (seen.has(group)) return;
        seen.add(group);
        hit.parent.children.forEach(function (m) { if (isObject(m) && meta(m).groupId === group) grouped.push(m.id); });
      });
      setSelection(g.add ? selection.concat(grouped) : grouped);
    }
  }

  // --- Context menu ----------------------------------------------------------------------------

  // The keys go back to the canvas: a hidden entry that kept the focus would take them.
  function closeMenu() {
    var menu = byId("menu");
    menu.hidden = true;
    if (menu.contains(document.activeElement)) document.activeElement.blur();
  }

  function onContextMenu(ev) {
    ev.preventDefault();
    if (playing || !screen) return;
    var id = componentAt(ev.target);
    if (!id) {
      if (ev.target && ev.target.closest && ev.target.closest("#stage")) openCanvasMenu(ev.clientX, ev.clientY);
      return;
    }
    if (selection.indexOf(id) < 0) setSelection(withGroup(id));
    openMenu(id, ev.clientX, ev.clientY);
  }

  // The empty canvas has its own menu: what goes into the view rather than on a component.
  function openCanvasMenu(x, y) {
    showMenu([
      ["Paste", function () { if (editable()) bridge.notifyClipboardPaste(screenName); }],
      ["Paste JSON", function () { if (editable()) bridge.notifyClipboardPasteJson(screenName); }],
      null,
      ["Select all", selectAll]
    ], x, y);
  }

  // The Menu key and Shift+F10 open the same menu for the selection, at the selected component.
  function openMenuFromKeyboard() {
    var s = byId("stage").getBoundingClientRect();
    if (!selection.length) { openCanvasMenu(s.left + 8, s.top + 8); return; }
    var id = selection[0], r = rectOf(id);
    if (!r) return;
    openMenu(id, s.left + (r.x + r.w / 2) * zoom, s.top + (r.y + r.h / 2) * zoom);
  }

  function openMenu(id, x, y) {
    var items = [
      ["Configure events…", function () { bridge.notifyConfigureEventsRequested(id, selectionData(id) || {}); }],
      ["Copy JSON", function () { bridge.notifyClipboardCopyJson(id, screenName); }],
      ["Save to library", function () { bridge.notifySaveToLibrary(id); }],
      ["Save as template", function () { bridge.notifySaveAsTemplate(JSON.stringify(selection)); }],
      null,
      ["Bring to front", function () { arrange("front"); }],
      ["Send to back", function () { arrange("back"); }]
    ];
    if (selection.length > 1)
      items.splice(5, 0, ["Group", function () { group(true); }], ["Ungroup", function () { group(false); }]);
    showMenu(items, x, y);
  }

  function showMenu(items, x, y) {
    var menu = byId("menu");
    while (menu.firstChild) menu.removeChild(menu.firstChild);
    items.forEach(function (item) {
      if (!item) { menu.appendChild(document.createElement("hr")); return; }
      var b = document.createElement("button");
      b.setAttribute("role", "menuitem");
      b.textContent = item[0];
      b.addEventListener("click", function () { closeMenu(); item[1](); });
      menu.appendChild(b);
    });
    menu.style.left = "0px";
    menu.style.top = "0px";
    menu.hidden = false;
    // Clamped by its own size (measured where it has room), which follows its entries and the page's zoom.
    var size = menu.getBoundingClientRect();
    menu.style.left = Math.max(0, Math.min(x, window.innerWidth - size.width)) + "px";
    menu.style.top = Math.max(0, Math.min(y, window.innerHeight - size.height)) + "px";
    menu.firstChild.focus();
  }

  // The arrows go up and down the menu's entries, round its ends, as in the designer's own menus;
  // Home and End to the first and the last.
  function moveInMenu(key) {
    var entries = Array.prototype.slice.call(byId("menu").querySelectorAll("button"));
    if (entries.length === 0) return false;
    var at = entries.indexOf(document.activeElement), next;
    if (key === "ArrowDown") next = (at + 1) % entries.length;
    else if (key === "ArrowUp") next = at <= 0 ? entries.length - 1 : at - 1;
    else if (key === "Home") next = 0;
    else if (key === "End") next = entries.length - 1;
    else return false;
    entries[next].focus();
    return true;
  }

  // --- Keyboard: the designer owns delete, clipboard and undo; the page reports them ----------

  function onKeyDown(ev) {
    if (!bridge || !screen || playing) return;
    // Escape while dragging puts everything back where it was; the release then changes nothing.
    if (gesture && ev.key === "Escape") {
      if (gesture.kind === "rootResize" && gesture.moved) bridge.notifyRootResizing(gesture.from.w, gesture.from.h);
      gesture = null;
      gestureEnded();
      draw();
      ev.preventDefault();
      return;
    }
    if (placing && ev.key === "Escape") {
      stopPlacing("The template was not placed.");
      ev.preventDefault();
      return;
    }
    if (ev.target && ev.target.closest && ev.target.closest("#menu")) {
      if (ev.key === "Escape") closeMenu();
      else if (moveInMenu(ev.key)) ev.preventDefault();
      return;
    }
    if (ev.target && ev.target.closest && ev.target.closest("input, textarea")) return;
    var ctrl = ev.ctrlKey || ev.metaKey, key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
    var single = selection.length === 1 ? selection[0] : "";
    var handled = true;
    if (ctrl && key === "z" && !ev.shiftKey) bridge.notifyUndoRequested();
    else if (ctrl && (key === "y" || (key === "z" && ev.shiftKey))) bridge.notifyRedoRequested();
    else if (ctrl && key === "a") selectAll();
    // The designer's Group and Ungroup take these keys while they are enabled; otherwise the page does.
    else if (ctrl && key === "g" && selection.length > 1) group(!ev.shiftKey);
    // The designer's clipboard holds one component; with several selected the key says so.
    else if (ctrl && (key === "c" || key === "x")) {
      if (single && key === "c") bridge.notifyClipboardCopy(single, screenName);
      else if (single) { if (editable()) bridge.notifyClipboardCut(single, screenName); }
      else if (selection.length > 1) toast((key === "c" ? "Copy" : "Cut") + " takes one component at a time: select just one.");
    }
    // Duplicate goes through the same clipboard: the designer's command is off with several selected.
    else if (ctrl && key === "d" && !ev.shiftKey && selection.length > 1) toast("Duplicate takes one component at a time: select just one.");
    else if (ctrl && key === "v") { if (editable()) bridge.notifyClipboardPaste(screenName); }
    else if (!ctrl && (key === "Delete" || key === "Backspace")) {
      if (single) { if (editable()) bridge.notifyDeleteComponent(single, screenName); }
      else if (selection.length > 1) removeSelection();
    }
    else if (!ctrl && !ev.altKey && key === "Tab") handled = selectNext(ev.shiftKey);
    else if (!ctrl && key === "Escape") { closeMenu(); setSelection([]); }
    else if (!ctrl && (key === "ContextMenu" || (key === "F10" && ev.shiftKey))) openMenuFromKeyboard();
    else if (!ctrl && /^Arrow/.test(key) && selection.length) {
      var step = ev.shiftKey ? 10 : 1;
      var dx = key === "ArrowLeft" ? -step : key === "ArrowRight" ? step : 0;
      var dy = key === "ArrowUp" ? -step : key === "ArrowDown" ? step : 0;
      var was = grid.snap;
      grid.snap = false; // a nudge moves by exactly its step
      if (editable() && moveBy(selection, dx, dy)) commit();
      grid.snap = was;
    } else handled = false;
    if (handled) ev.preventDefault();
  }

  // --- Start -----------------------------------------------------------------------------------

  function schemas() {
    var out = {};
    var kinds = { color: true, select: true, number: true, string: true };
    var types = isObject(catalog.types) ? catalog.types : {};
    Object.keys(types).forEach(function (type) {
      var list = Array.isArray(types[type].props) ? types[type].props : [];
      out[type] = { props: list.filter(function (p) { return isObject(p) && kinds[p.type]; }).map(function (p) {
        var e = { key: p.key, type: p.type, "default": p["default"] };
        ["options", "min", "max", "decimals"].forEach(function (k) { if (p[k] !== undefined) e[k] = p[k]; });
        return e;
      }) };
    });
    return out;
  }

  window.ostrelCanvas = {
    // For the benchmark and the tests: views drawn, frames that showed live values, project changes, the gesture held.
    draws: function () { return draws; },
    models: function () { return models; },
    gesture: function () { return gesture ? gesture.kind : ""; },
    frames: function () { return frames; },
    selection: function () { return selection.slice(); },
    componentCount: function () { return renderer ? renderer.count : 0; }
  };

  document.addEventListener("mousedown", onMouseDown);
  document.addEventListener("mousemove", onMouseMove);
  document.addEventListener("mouseup", onMouseUp);
  document.addEventListener("contextmenu", onContextMenu);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("click", function (ev) { if (!ev.target.closest("#menu")) closeMenu(); });

  if (typeof QWebChannel === "undefined" || typeof qt === "undefined" || !qt.webChannelTransport) {
    byId("welcome").textContent = "This page runs inside the designer.";
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.tessanBridge;
    if (!bridge) return;
    bridge.hostEvent.connect(onHostEvent);
    byId("welcome").textContent = "Open a view from the page configuration, or create one with File \u25B8 New view\u2026 (Ctrl+N).";
    bridge.postMessage("ready", { page: String(window.location.href) });
    bridge.notifyComponentSchemas(JSON.stringify({ schemas: schemas() }));
    bridge.latestProjectScreens(function (m) { if (isObject(m)) model = m; });
  });
})();
