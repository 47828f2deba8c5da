#!/usr/bin/env python3
"""Writes stubs.hpp for the test-only stand-in WebView2Loader.dll from the SDK's WebView2.h:
for each interface named, a class implementing every method of it and of its bases, each
answering E_NOTIMPL and recording its name, and the list of IIDs the object answers to.

usage: make_stubs.py WebView2.h OUT.hpp Interface..."""
import re
import sys

header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()

interfaces = {}
for match in re.finditer(r"^\s{4}(\w+) : public (\w+)\s*\{\s*public:(.*?)^\s{4}\};", text,
                         re.S | re.M):
    name, base, body = match.groups()
    methods = []
    for method in re.finditer(r"virtual\s+(?:/\*.*?\*/\s*)?HRESULT STDMETHODCALLTYPE (\w+)\((.*?)\) = 0;",
                              body, re.S):
        params = re.sub(r"/\*.*?\*/", "", method.group(2))
        params = " ".join(params.split())
        if params in ("", "void"):
            params = ""
        # Types only: a stub uses none of its parameters.
        params = ", ".join(re.sub(r"\s*\b\w+$", "", p.strip()) if len(p.split()) > 1 or "*" in p else p
                           for p in params.split(",")) if params else ""
        methods.append((method.group(1), params))
    interfaces.setdefault(name, (base, methods))


def chain(name):
    while name != "IUnknown":
        if name not in interfaces:
            sys.exit(f"{name} is not declared in {header}")
        yield name
        name = interfaces[name][0]


lines = ["// Written by make_stubs.py from the WebView2 SDK's header. Do not edit.",
         "#pragma once", "", "#include \"stand_in.hpp\"", "", "namespace stand_in {", ""]
for name in names:
    lines.append(f"class Stub_{name} : public {name} {{")
    lines.append(" public:")
    lines.append("  static const IID* const* interfaces() {")
    iids = ", ".join(f"&IID_{n}" for n in chain(name))
    lines.append(f"    static const IID* const list[] = {{{iids}, nullptr}};")
    lines.append("    return list;")
    lines.append("  }")
    seen = set()
    for n in chain(name):
        for method, params in interfaces[n][1]:
            if method in seen:
                continue
            seen.add(method)
            lines.append(f"  HRESULT STDMETHODCALLTYPE {method}({params}) override {{")
            lines.append(f"    return unimplemented(\"{n}.{method}\");")
            lines.append("  }")
    lines.append("};")
    lines.append("")
lines.append("}  // namespace stand_in")
open(out, "w").write("\n".join(lines) + "\n")
