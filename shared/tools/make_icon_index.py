#!/usr/bin/env python3
"""Builds the icon library index from the glyph names of the icon font and the
category lists of the icon set: make_icon_index.py NAMES.json CATEGORIES.json OUT.json

Each entry: {"name", "categories": [one category or none], "tags": [search words]}.
Search words are the name's words, the category's words and the name itself.
"""
import json
import sys

# Category names as the designer shows them.
CATEGORY_NAMES = {"Audio & Video": "Audio&Video", "UI Actions": "UI actions"}
VARIANT_SUFFIXES = ("-outline-rounded", "-outline-sharp", "-outline", "-rounded", "-sharp")


def base_name(hyphenated):
    for suffix in VARIANT_SUFFIXES:
        if hyphenated.endswith(suffix):
            return hyphenated[: -len(suffix)]
    return hyphenated


def main():
    names_path, categories_path, out_path = sys.argv[1:4]
    with open(names_path, encoding="utf-8") as f:
        names = json.load(f)
    with open(categories_path, encoding="utf-8") as f:
        meta = json.load(f)
    category_of = {}
    for category, members in sorted(meta.get("categories", {}).items()):
        shown = CATEGORY_NAMES.get(category, category)
        for member in members:
            category_of.setdefault(base_name(member), shown)
            category_of.setdefault(member, shown)
    entries = []
    for name in sorted(names):
        if not isinstance(name, str) or not name:
            continue
        hyphenated = name.replace("_", "-")
        category = category_of.get(hyphenated)
        tags = []
        for word in [name] + name.split("_") + (category.replace("&", " ").lower().split() if category else []):
            if word and word not in tags:
                tags.append(word)
        entries.append({"name": name, "categories": [category] if category else [], "tags": tags})
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(entries, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
