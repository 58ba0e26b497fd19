// Draws a screen from its component JSON. The designer's canvas page and the browser HMI
// both load this one file; neither keeps a copy of its own.
// Project and tag text goes in as text only; styles are set one checked property at a time.
(function (global) {
  "use strict";

  var MAX_DEPTH = 64;
  var MAX_COMPONENTS = 20000;
  var MAX_TEXT = 2000;
  var CONTAINERS = { "coordinate": true, "flex-row": true, "flex-column": true, "tab": true, "breakpoint-container": true };
  // Geometry belongs to x, y, width and height; a style never moves a component out of its place.
  var FIXED_STYLE = { "position": true, "left": true, "top": true, "right": true, "bottom": true, "transform": true };

  function isObject(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  function number(v, fallback) { return typeof v === "number" && isFinite(v) ? v : fallback; }
  function isFlex(type) { return type === "flex-row" || type === "flex-column"; }
  function isContainer(c) { return CONTAINERS[c.type] === true || Array.isArray(c.children); }
  function props(c) { return isObject(c.props) ? c.props : {}; }
  function meta(c) { var p = props(c); return isObject(p.meta) ? p.meta : {}; }

  function shortText(value) {
    var text;
    if (value === null || value === undefined) text = "";
    else if (typeof value === "object") { try { text = JSON.stringify(value); } catch (e) { text = ""; } }
    else text = String(value);
    return text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) + "…" : text;
  }

  function formatValue(value, decimals) {
    if (typeof value === "number" && isFinite(value)) {
      var d = number(decimals, -1);
      if (d >= 0 && d <= 10) return value.toFixed(d);
      return String(Math.round(value * 1e6) / 1e6);
    }
    if (typeof value === "boolean") return value ? "true" : "false";
    return shortText(value);
  }

  function cssName(key) {
    if (key.indexOf("--") === 0) return /^--[A-Za-z0-9_-]{1,64}$/.test(key) ? key : "";
    var name = key.replace(/[A-Z]/g, function (m) { return "-" + m.toLowerCase(); });
    return /^[a-z][a-z-]{0,40}$/.test(name) ? name : "";
  }

  // Plain CSS values only: no url(), no second declaration smuggled in.
  function cssValue(value) {
    if (typeof value === "number" && isFinite(value)) return String(value);
    if (typeof value !== "string" || value.length > 200) return "";
    if (/url\s*\(|expression\s*\(|image-set|@import|[;{}<>\\]/i.test(value)) return "";
    return value;
  }

  function applyStyle(el, style) {
    if (!isObject(style)) return;
    for (var key in style) {
      if (!Object.prototype.hasOwnProperty.call(style, key)) continue;
      var name = cssName(key);
      var value = cssValue(style[key]);
      if (!name || !value || FIXED_STYLE[name]) continue;
      el.style.setProperty(name, value);
    }
  }

  // options.embed (component, element): fills an "embedded-view" once it is built.
  // options.limit ({left: n}): a budget of components shared by several renderers.
  function Renderer(host, options) {
    this.host = host;
    this.options = options || {};
    // By id, with no prototype: an id such as "constructor" names a component as any other does.
    this.entries = Object.create(null);
    this.count = 0;
    this.screen = null;
    this.limit = isObject(this.options.limit) ? this.options.limit : null;
  }

  // The value a property shows: a live value when the page has one, else the stored one.
  Renderer.prototype.prop = function (c, key) {
    var live = this.options.liveValue ? this.options.liveValue(c.id, key) : undefined;
    return live !== undefined ? live : props(c)[key];
  };

  Renderer.prototype.mainText = function (c) {
    var p = props(c);
    var text = this.prop(c, "text");
    if ((text === undefined || text === "") && c.type !== "label") text = this.prop(c, "label");
    if (text !== undefined && text !== null && text !== "") return shortText(text);
    var value = this.prop(c, "value");
    if (value === undefined) value = this.prop(c, "level");
    if (value === undefined || value === null || value === "") return "";
    var units = typeof p.units === "string" ? " " + p.units : "";
    return formatValue(value, p.decimals) + units;
  };

  Renderer.prototype.captionOf = function (c) {
    var labels = this.options.labels || {};
    var name = meta(c).name;
    var label = typeof labels[c.type] === "string" ? labels[c.type] : String(c.type || "component");
    return typeof name === "string" && name ? label + " · " + name : label;
  };

  // Securing per the preview role: hidden or disabled when its capability is not held.
  Renderer.prototype.securityEffect = function (c) {
    var caps = this.options.capabilities ? this.options.capabilities() : null;
    var security = meta(c).security;
    if (!Array.isArray(caps) || !isObject(security) || typeof security.capability !== "string" || !security.capability) return "";
    if (caps.indexOf(security.capability) >= 0) return "";
    return security.effect === "disable" || security.effect === "readOnly" ? security.effect : "hide";
  };

  Renderer.prototype.show = function (screen) {
    this.entries = Object.create(null);
    this.count = 0;
    this.screen = screen;
    while (this.host.firstChild) this.host.removeChild(this.host.firstChild);
    if (!isObject(screen) || !isObject(screen.root)) return null;
    var fragment = document.createDocumentFragment();
    var root = this.build(screen.root, null, 0);
    if (root) fragment.appendChild(root);
    this.host.appendChild(fragment);
    return root;
  };

  Renderer.prototype.build = function (c, parent, depth) {
    if (!isObject(c) || depth > MAX_DEPTH || this.count >= MAX_COMPONENTS) return null;
    if (this.limit && !(this.limit.left > 0)) return null;
    this.count++;
    if (this.limit) this.limit.left--;
    var el = document.createElement("div");
    el.className = "osr-c";
    var id = typeof c.id === "string" ? c.id : "";
    if (id) el.setAttribute("data-id", id);
    el.setAttribute("data-type", shortText(c.type).slice(0, 64));
    var entry = { el: el, component: c, parent: parent, text: null, caption: null, children: null };
    if (id && !this.entries[id]) this.entries[id] = entry;
    this.layout(entry, depth);
    if (isContainer(c)) {
      el.classList.add("osr-container");
      if (this.options.captions && depth > 0) {
        entry.caption = document.createElement("span");
        entry.caption.className = "osr-caption";
        el.appendChild(entry.caption);
      }
      var children = Array.isArray(c.children) ? c.children : [];
      for (var i = 0; i < children.length; ++i) {
        var child = this.build(children[i], c, depth + 1);
        if (child) el.appendChild(child);
      }
    } else {
      if (this.options.captions) {
        entry.caption = document.createElement("span");
        entry.caption.className = "osr-caption";
        el.appendChild(entry.caption);
      }
      entry.text = document.createElement("span");
      entry.text.className = "osr-text";
      el.appendChild(entry.text);
      if (this.options.interactive) this.wire(entry);
    }
    this.paint(entry);
    if (c.type === "embedded-view" && !isContainer(c) && this.options.embed) this.options.embed(c, el);
    return el;
  };

  Renderer.prototype.layout = function (entry, depth) {
    var c = entry.component, el = entry.el, s = el.style, parent = entry.parent;
    var w = Math.max(0, number(c.width, 0)), h = Math.max(0, number(c.height, 0));
    if (!parent) {
      s.position = "relative";
      if (w > 0) s.width = w + "px";
      if (h > 0) s.height = h + "px";
    } else if (isFlex(parent.type)) {
      s.position = "relative";
      var flex = isObject(props(c).flex) ? props(c).flex : {};
      s.flexGrow = String(number(flex.grow, 0));
      s.flexShrink = String(number(flex.shrink, 1));
      s.flexBasis = typeof flex.basis === "string" && /^(auto|\d+(\.\d+)?(px|%|em|rem))$/.test(flex.basis) ? flex.basis : "auto";
      if (typeof flex.order === "number") s.order = String(flex.order);
      if (typeof flex.alignSelf === "string" && /^[a-z-]{1,20}$/.test(flex.alignSelf)) s.alignSelf = flex.alignSelf;
      if (w > 0) s.width = w + "px";
      if (h > 0) s.height = h + "px";
    } else {
      s.position = "absolute";
      s.left = number(c.x, 0) + "px";
      s.top = number(c.y, 0) + "px";
      s.width = w + "px";
      s.height = h + "px";
    }
    if (isFlex(c.type)) {
      var p = props(c);
      s.display = "flex";
      s.flexDirection = c.type === "flex-column" || p.direction === "column" ? "column" : "row";
      s.flexWrap = p.wrap === "wrap" ? "wrap" : "nowrap";
      if (typeof p.justify === "string" && /^[a-z-]{1,20}$/.test(p.justify)) s.justifyContent = p.justify;
      if (typeof p.alignItems === "string" && /^[a-z-]{1,20}$/.test(p.alignItems)) s.alignItems = p.alignItems;
      s.gap = Math.max(0, number(c.gap, 8)) + "px";
      s.padding = Math.max(0, number(c.padding, 8)) + "px";
      s.boxSizing = "border-box";
    }
    var rotation = isObject(c.rotation) ? c.rotation : {};
    var angle = number(rotation.angle, 0);
    if (angle) {
      s.transform = "rotate(" + angle + "deg)";
      if (typeof rotation.anchor === "string" && /^[0-9a-z%. -]{1,40}$/.test(rotation.anchor)) s.transformOrigin = rotation.anchor;
    }
    void depth;
  };

  // Everything that a live value or an edit of props can change.
  Renderer.prototype.paint = function (entry) {
    var c = entry.component, el = entry.el, p = props(c);
    if (!entry.parent && typeof p.backgroundColor === "string" && cssValue(p.backgroundColor)) el.style.backgroundColor = p.backgroundColor;
    applyStyle(el, p.style);
    applyStyle(el, c.style);
    var m = meta(c);
    el.style.visibility = m.visible === false ? "hidden" : "";
    var effect = this.securityEffect(c);
    el.classList.toggle("osr-disabled", effect === "disable" || effect === "readOnly");
    el.style.display = m.display === false || effect === "hide" ? "none" : (isFlex(c.type) ? "flex" : "");
    if (entry.caption) entry.caption.textContent = this.captionOf(c);
    if (entry.text) entry.text.textContent = this.mainText(c);
    var fill = this.fillFraction(c);
    if (fill !== null) el.style.setProperty("--osr-fill", (fill * 100).toFixed(1) + "%");
  };

  Renderer.prototype.fillFraction = function (c) {
    if (c.type !== "progress-bar" && c.type !== "tank") return null;
    var value = Number(this.prop(c, c.type === "tank" ? "level" : "value"));
    var min = number(props(c).min, 0), max = number(props(c).max, 100);
    if (!isFinite(value) || max <= min) return null;
    return Math.min(1, Math.max(0, (value - min) / (max - min)));
  };

  Renderer.prototype.refresh = function (id) {
    var entry = this.entries[id];
    if (entry) this.paint(entry);
  };

  Renderer.prototype.entry = function (id) { return this.entries[id] || null; };

  // Buttons, toggles and inputs in a live screen: events and bound tags decide what they write.
  Renderer.prototype.wire = function (entry) {
    var self = this, c = entry.component, el = entry.el;
    var act = function (name) {
      if (self.securityEffect(c)) return false;
      var events = isObject(c.events) ? c.events : {};
      var actions = Array.isArray(events[name]) ? events[name] : [];
      actions.forEach(function (action) { if (isObject(action) && self.options.onAction) self.options.onAction(action, c); });
      return actions.length > 0;
    };
    var boundPath = function (key) {
      var b = isObject(c.bindings) && isObject(c.bindings[key]) ? c.bindings[key] : null;
      return b && b.type === "tag" && typeof b.path === "string" ? b.path : "";
    };
    var write = function (path, value) { if (path && self.options.writeTag && !self.securityEffect(c)) self.options.writeTag(path, value, c); };
    if (c.type === "button" || c.type === "toggle" || c.type === "multistate-button") {
      el.classList.add("osr-pressable");
      el.addEventListener("click", function () {
        if (act("onClick")) return;
        var p = props(c);
        if (c.type === "toggle") {
          var on = self.prop(c, "value");
          var onValue = p.onValue !== undefined ? p.onValue : true, offValue = p.offValue !== undefined ? p.offValue : false;
          write(boundPath("value"), String(on) === String(onValue) ? offValue : onValue);
        } else {
          write(boundPath("value"), p.pressValue !== undefined ? p.pressValue : 1);
        }
      });
    } else if (c.type === "text-input" || c.type === "numeric-stepper") {
      var input = document.createElement("input");
      input.className = "osr-input";
      input.type = c.type === "numeric-stepper" ? "number" : "text";
      input.maxLength = 4096;
      input.addEventListener("change", function () {
        write(boundPath("value"), input.value);
        act("onActionPerformed");
      });
      entry.input = input;
      el.appendChild(input);
    }
  };

  // Text a writeTag action or an input gives becomes a number or a boolean when it reads as one.
  function typedValue(value) {
    if (typeof value !== "string") return value;
    var t = value.trim();
    if (t === "true") return true;
    if (t === "false") return false;
    if (/^-?\d+(\.\d+)?([eE][-+]?\d+)?$/.test(t)) return Number(t);
    return value;
  }

  // The tag bindings of a screen, as subscriptions: one per bound property path of a component.
  function tagBindings(screen) {
    var out = [];
    var walk = function (c, depth) {
      if (!isObject(c) || depth > MAX_DEPTH || out.length >= MAX_COMPONENTS) return;
      if (typeof c.id === "string" && c.id && isObject(c.bindings)) {
        Object.keys(c.bindings).forEach(function (key) {
          var b = c.bindings[key];
          if (isObject(b) && b.type === "tag" && typeof b.path === "string" && b.path.charAt(0) === "[" && b.path.length <= 512) {
            var sub = { id: c.id + "|" + key, path: b.path, component: c.id, key: key };
            if (Array.isArray(b.transforms)) sub.transforms = b.transforms;
            out.push(sub);
          }
        });
      }
      if (Array.isArray(c.children)) c.children.forEach(function (child) { walk(child, depth + 1); });
    };
    if (isObject(screen)) walk(screen.root, 0);
    return out;
  }

  global.OstrelScreenRender = {
    Renderer: Renderer,
    tagBindings: tagBindings,
    typedValue: typedValue,
    formatValue: formatValue,
    isContainer: isContainer,
    isFlex: isFlex,
    isObject: isObject,
    number: number
  };
})(window);
