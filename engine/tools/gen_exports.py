#!/usr/bin/env python3
"""Generates the engine's boundary code from engine/exports.table.

Outputs:
  <out>/exports.gen.h       declarations of every export in namespace plenx::exports
  <out>/wasm_abi.gen.cpp    the WebAssembly C ABI
  <out>/registry.gen.cpp    the native registry used by the fixture-table tests
  <js>/plenx_engine.js      the binding script
  <js>/plenx_engine.d.ts    its typed export list
"""

import argparse
import os
import re
import sys

ARG_KINDS = {"text": "std::string_view", "i32": "std::int32_t", "u32": "std::uint32_t"}
RESULT_KINDS = {"text": "std::string", "bool": "bool", "count": "std::uint32_t", "void": "void"}
RESERVED = {"memory", "_initialize", "plenx_alloc", "plenx_realloc", "plenx_free", "plenx_result", "plenx_result_release"}
LINE = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\((.*)\)\s*->\s*([a-z0-9]+)$")
ARG = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)\s*:\s*([a-z0-9]+)$")
JS_WORDS = {"default", "function", "delete", "new", "class", "var", "let", "const", "in", "this"}


class Export:
    def __init__(self, name, args, result, line):
        self.name, self.args, self.result, self.line = name, args, result, line


def fail(path, line, message):
    sys.stderr.write(f"{path}:{line}: {message}\n")
    sys.exit(1)


def read_table(path):
    exports, seen = [], set()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            m = LINE.match(text)
            if not m:
                fail(path, number, "expected 'name(arg: kind, ...) -> result'")
            name, arglist, result = m.groups()
            if name in seen:
                fail(path, number, f"'{name}' is listed twice")
            if name in RESERVED:
                fail(path, number, f"'{name}' is reserved by the binding layer")
            if result not in RESULT_KINDS:
                fail(path, number, f"unknown result kind '{result}'")
            args = []
            if arglist.strip():
                for part in arglist.split(","):
                    a = ARG.match(part.strip())
                    if not a:
                        fail(path, number, f"bad argument '{part.strip()}'")
                    aname, kind = a.groups()
                    if kind not in ARG_KINDS:
                        fail(path, number, f"unknown argument kind '{kind}'")
                    if aname in JS_WORDS:
                        aname += "_"
                    args.append((aname, kind))
            seen.add(name)
            exports.append(Export(name, args, result, number))
    return exports


def write_output(path, content):
    # Always written, so the build sees the outputs as newer than the table.
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, path)


HEADER_NOTE = "// Generated from engine/exports.table by engine/tools/gen_exports.py. Do not edit.\n"


def cpp_params(e):
    return ", ".join(f"{ARG_KINDS[k]} {n}" for n, k in e.args)


def gen_header(exports):
    out = [HEADER_NOTE, "#pragma once\n\n#include <cstdint>\n#include <string>\n#include <string_view>\n\n",
           "namespace plenx::exports {\n\n"]
    for e in exports:
        out.append(f"{RESULT_KINDS[e.result]} {e.name}({cpp_params(e)});\n")
    out.append("\n} // namespace plenx::exports\n")
    return "".join(out)


def gen_wasm_abi(exports):
    out = [HEADER_NOTE, '#include "exports.gen.h"\n#include "utils/abi_runtime.h"\n\n',
           "#include <cstdint>\n#include <string_view>\n\n",
           "// Text crosses as (pointer, byte length) pairs of UTF-8; a text result is parked in the\n"
           "// result slot until the binding script has copied it out and released it.\n",
           'extern "C" {\n\n']
    for e in exports:
        params, call, texts = [], [], []
        for i, (n, k) in enumerate(e.args):
            if k == "text":
                params += [f"const char* p{i}", f"std::uint32_t n{i}"]
                call.append(f"std::string_view(p{i}, n{i})")
                texts.append(f"std::string_view(p{i}, n{i})")
            else:
                params.append(f"{ARG_KINDS[k]} a{i}")
                call.append(f"a{i}")
        invoke = f"plenx::exports::{e.name}({', '.join(call)})"
        ret = {"text": "void", "bool": "std::int32_t", "count": "std::uint32_t", "void": "void"}[e.result]
        out.append(f'__attribute__((export_name("{e.name}"))) {ret} plenx_abi_{e.name}({", ".join(params)}) {{\n')
        if e.result == "text":
            out.append(f"    plenx::abi::setResult({invoke}, {{{', '.join(texts)}}});\n")
        elif e.result == "bool":
            out.append(f"    return {invoke} ? 1 : 0;\n")
        elif e.result == "count":
            out.append(f"    return {invoke};\n")
        else:
            out.append(f"    {invoke};\n")
        out.append("}\n\n")
    out.append('} // extern "C"\n')
    return "".join(out)


def gen_registry(exports):
    enum_arg = {"text": "ArgKind::Text", "i32": "ArgKind::I32", "u32": "ArgKind::U32"}
    enum_res = {"text": "ResultKind::Text", "bool": "ResultKind::Bool", "count": "ResultKind::Count",
                "void": "ResultKind::Void"}
    out = [HEADER_NOTE, '#include "exports.gen.h"\n#include "utils/registry.h"\n\n',
           "#include <array>\n\nnamespace plenx::registry {\nnamespace {\n\n"]
    for e in exports:
        call = []
        for i, (n, k) in enumerate(e.args):
            if k == "text":
                call.append(f"args[{i}].text")
            elif k == "i32":
                call.append(f"static_cast<std::int32_t>(args[{i}].number)")
            else:
                call.append(f"static_cast<std::uint32_t>(args[{i}].number)")
        invoke = f"exports::{e.name}({', '.join(call)})"
        arg_name = "args" if e.args else "/*args*/"
        out.append(f"Result call_{e.name}(std::span<const Arg> {arg_name}) {{\n    Result r;\n    r.kind = {enum_res[e.result]};\n")
        if e.result == "text":
            out.append(f"    r.text = {invoke};\n")
        elif e.result == "bool":
            out.append(f"    r.boolean = {invoke};\n")
        elif e.result == "count":
            out.append(f"    r.count = {invoke};\n")
        else:
            out.append(f"    {invoke};\n")
        out.append("    return r;\n}\n")
        kinds = ", ".join(enum_arg[k] for _, k in e.args)
        out.append(f"constexpr std::array<ArgKind, {len(e.args)}> args_{e.name}{{{kinds}}};\n\n")
    out.append(f"const std::array<Export, {len(exports)}> table{{{{\n")
    for e in exports:
        out.append(f'    {{"{e.name}", args_{e.name}, {enum_res[e.result]}, &call_{e.name}}},\n')
    out.append("}};\n\n} // namespace\n\n")
    out.append("std::span<const Export> all() { return table; }\n\n")
    out.append("const Export* find(std::string_view name) {\n"
               "    for (const Export& e : table) {\n        if (e.name == name) {\n            return &e;\n        }\n    }\n"
               "    return nullptr;\n}\n\n} // namespace plenx::registry\n")
    return "".join(out)


JS_PRELUDE = r"""// Generated from engine/exports.table by engine/tools/gen_exports.py. Do not edit.
//
// Binding layer of the plenx engine: text crosses as UTF-8 (strict UTF-8 out, a fatal decoder),
// integers pass unchanged, a non-zero boolean result is true, counts are unsigned, and the
// engine's copy of a text result is released after every call. It also supplies the engine's
// host services: the error console, the clock, a secure random source and the local time zone.

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
let wasm = null;
let bytes = null;

function memory() {
  if (bytes === null || bytes.buffer !== wasm.memory.buffer) {
    bytes = new Uint8Array(wasm.memory.buffer);
  }
  return bytes;
}

function engine() {
  if (wasm === null) {
    throw new Error('plenx engine: init(moduleBytes) has not completed');
  }
  return wasm;
}

function readText(ptr, len) {
  return decoder.decode(memory().subarray(ptr, ptr + len));
}

// Copies a text argument into the engine; returns [pointer, byte length, the text].
function passText(value) {
  const s = String(value);
  if (s.length === 0) return [0, 0, s];
  if (s.length <= 65536) {
    const capacity = s.length * 3;
    const ptr = wasm.plenx_alloc(capacity) >>> 0;
    if (ptr === 0) throw new Error('plenx engine: out of memory');
    const { written } = encoder.encodeInto(s, memory().subarray(ptr, ptr + capacity));
    return [ptr, written, s];
  }
  // A large text (a message of megabytes, a cache file of tens of megabytes) gets one byte per
  // UTF-16 unit first, which fits ASCII text exactly: reserving the worst case would grow the
  // module's memory, for good, to three times the text. What does not fit is encoded after the
  // part that did, into room grown for the rest, so no character is encoded twice.
  let capacity = s.length;
  let ptr = wasm.plenx_alloc(capacity) >>> 0;
  if (ptr === 0) throw new Error('plenx engine: out of memory');
  let { read, written } = encoder.encodeInto(s, memory().subarray(ptr, ptr + capacity));
  while (read < s.length) {
    capacity = written + (s.length - read) * 3;
    const grown = wasm.plenx_realloc(ptr, capacity) >>> 0;
    if (grown === 0) {
      wasm.plenx_free(ptr);
      throw new Error('plenx engine: out of memory');
    }
    ptr = grown;
    const room = memory().subarray(ptr + written, ptr + capacity);
    const rest = encoder.encodeInto(s.substring(read), room);
    read += rest.read;
    written += rest.written;
  }
  return [ptr, written, s];
}

function release(arg) {
  if (arg[0] !== 0) wasm.plenx_free(arg[0]);
}

// The result text; `args` are the export's text arguments, from which the pieces the engine
// lists as copies of them are taken instead of being decoded.
function takeText(args) {
  try {
    const slot = wasm.plenx_result() >>> 0;
    const view = new DataView(wasm.memory.buffer);
    const ptr = view.getUint32(slot, true);
    const len = view.getUint32(slot + 4, true);
    const copies = view.getUint32(slot + 12, true);
    if (len === 0) return '';
    if (copies === 0) return readText(ptr, len);
    const table = view.getUint32(slot + 8, true);
    let text = '';
    let at = 0;
    for (let i = 0; i < copies; i++) {
      const entry = table + i * 20;
      const offset = view.getUint32(entry, true);
      const source = args[view.getUint32(entry + 8, true)];
      if (offset > at) text += readText(ptr + at, offset - at);
      text += source.substring(view.getUint32(entry + 12, true), view.getUint32(entry + 16, true));
      at = offset + view.getUint32(entry + 4, true);
    }
    if (at < len) text += readText(ptr + at, len - at);
    return text;
  } finally {
    wasm.plenx_result_release();
  }
}

const ENOSYS = 52;

function hostImports(module) {
  const plenx = {
    console_error(ptr, len) {
      console.error(new TextDecoder().decode(memory().subarray(ptr, ptr + len)));
    },
    now_millis() {
      return Date.now();
    },
    random_fill(ptr, len) {
      globalThis.crypto.getRandomValues(memory().subarray(ptr, ptr + len));
    },
    // Whole seconds, as the native build's time zone data gives them.
    local_offset_millis(instant) {
      const minutes = new Date(instant).getTimezoneOffset();
      return Number.isFinite(minutes) ? Math.round(-minutes * 60) * 1000 : 0;
    },
  };
  // The C library may import a few system interfaces it never uses on the engine's paths;
  // answer them without effect so instantiation works whatever it links.
  const wasi = {
    fd_write(fd, iovs, count, writtenPtr) {
      const view = new DataView(wasm.memory.buffer);
      let total = 0;
      let text = '';
      for (let i = 0; i < count; i++) {
        const ptr = view.getUint32(iovs + i * 8, true);
        const len = view.getUint32(iovs + i * 8 + 4, true);
        text += new TextDecoder().decode(memory().subarray(ptr, ptr + len));
        total += len;
      }
      if (fd === 1 || fd === 2) console.error(text);
      view.setUint32(writtenPtr, total, true);
      return 0;
    },
    clock_time_get(_id, _precision, resultPtr) {
      new DataView(wasm.memory.buffer).setBigUint64(resultPtr, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    random_get(ptr, len) {
      globalThis.crypto.getRandomValues(memory().subarray(ptr, ptr + len));
      return 0;
    },
    environ_sizes_get(countPtr, sizePtr) {
      const view = new DataView(wasm.memory.buffer);
      view.setUint32(countPtr, 0, true);
      view.setUint32(sizePtr, 0, true);
      return 0;
    },
    args_sizes_get(countPtr, sizePtr) {
      return wasi.environ_sizes_get(countPtr, sizePtr);
    },
    environ_get() {
      return 0;
    },
    args_get() {
      return 0;
    },
    proc_exit(code) {
      throw new Error(`plenx engine: exit ${code}`);
    },
  };
  const imports = { plenx };
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.kind !== 'function' || entry.module === 'plenx') continue;
    imports[entry.module] ??= {};
    imports[entry.module][entry.name] =
      entry.module === 'wasi_snapshot_preview1' && wasi[entry.name] ? wasi[entry.name] : () => ENOSYS;
  }
  return imports;
}

/**
 * Instantiates the engine from the bytes of plenx_engine_bg.wasm (or an already compiled module).
 * Calling it again replaces the engine instance.
 */
export default async function init(moduleBytes) {
  const module =
    moduleBytes instanceof WebAssembly.Module ? moduleBytes : await WebAssembly.compile(moduleBytes);
  const instance = await WebAssembly.instantiate(module, hostImports(module));
  wasm = instance.exports;
  bytes = null;
  if (typeof wasm._initialize === 'function') wasm._initialize();
}

"""


def gen_js(exports):
    out = [JS_PRELUDE]
    for e in exports:
        names = [n for n, _ in e.args]
        out.append(f"export function {e.name}({', '.join(names)}) {{\n  const w = engine();\n")
        text_args = [(i, n) for i, (n, k) in enumerate(e.args) if k == "text"]
        call = []
        for i, (n, k) in enumerate(e.args):
            if k == "text":
                call += [f"t{i}[0]", f"t{i}[1]"]
            elif k == "i32":
                call.append(f"{n} | 0")
            else:
                call.append(f"{n} >>> 0")
        invoke = f"w.{e.name}({', '.join(call)})"
        returns_value = e.result in ("bool", "count")
        convert = {"bool": "r !== 0", "count": "r >>> 0"}.get(e.result)
        if text_args:
            # Every argument copied in is released again, also when a later copy or the call
            # itself fails.
            declared = [f"t{i}" for i, _ in text_args] + (["r"] if returns_value else [])
            out.append(f"  let {', '.join(declared)};\n  try {{\n")
            for i, n in text_args:
                out.append(f"    t{i} = passText({n});\n")
            out.append(f"    {'r = ' if returns_value else ''}{invoke};\n  }} finally {{\n")
            for i, _ in text_args:
                out.append(f"    if (t{i}) release(t{i});\n")
            out.append("  }\n")
        elif returns_value:
            out.append(f"  const r = {invoke};\n")
        else:
            out.append(f"  {invoke};\n")
        if e.result == "text":
            texts = ", ".join(f"t{i}[2]" for i, _ in text_args)
            out.append(f"  return takeText([{texts}]);\n")
        elif returns_value:
            out.append(f"  return {convert};\n")
        out.append("}\n\n")
    return "".join(out)


def gen_dts(exports):
    ts = {"text": "string", "i32": "number", "u32": "number"}
    res = {"text": "string", "bool": "boolean", "count": "number", "void": "void"}
    out = ["// Generated from engine/exports.table by engine/tools/gen_exports.py. Do not edit.\n\n",
           "/** Instantiates the engine from the bytes of plenx_engine_bg.wasm. */\n",
           "export default function init(moduleBytes: BufferSource | WebAssembly.Module): Promise<void>;\n\n"]
    for e in exports:
        params = ", ".join(f"{n}: {ts[k]}" for n, k in e.args)
        out.append(f"export function {e.name}({params}): {res[e.result]};\n")
    return "".join(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--table", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--js-dir")
    a = p.parse_args()
    exports = read_table(a.table)
    write_output(os.path.join(a.out_dir, "exports.gen.h"), gen_header(exports))
    write_output(os.path.join(a.out_dir, "wasm_abi.gen.cpp"), gen_wasm_abi(exports))
    write_output(os.path.join(a.out_dir, "registry.gen.cpp"), gen_registry(exports))
    if a.js_dir:
        write_output(os.path.join(a.js_dir, "plenx_engine.js"), gen_js(exports))
        write_output(os.path.join(a.js_dir, "plenx_engine.d.ts"), gen_dts(exports))


if __name__ == "__main__":
    main()
