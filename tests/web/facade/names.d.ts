export const QUARN_TOOLCHAIN_VERSION: "5.11.0";

// Every value crosses the Web ABI as a JSON object tagged by `$`; these
// types describe those shapes. A type the ABI cannot carry is
// `QuarnUnsupported<reason>`, which is `never`: a call that needs it does
// not type-check.
export interface QuarnInt {
  $: "int";
  /** The integer's decimal text. */
  value: string;
}
export interface QuarnBool {
  $: "bool";
  value: boolean;
}
export interface QuarnString {
  $: "string";
  value: string;
}
export interface QuarnUnit {
  $: "unit";
}
export interface QuarnNull {
  $: "null";
}
export interface QuarnNone {
  $: "none";
}
export interface QuarnSome<T extends QuarnAbiValue = QuarnAbiValue> {
  $: "some";
  value: T;
}
export type QuarnOption<T extends QuarnAbiValue = QuarnAbiValue> = QuarnNone | QuarnSome<T>;
export interface QuarnOk<T extends QuarnAbiValue = QuarnAbiValue> {
  $: "ok";
  value: T;
}
export interface QuarnErr<E extends QuarnAbiValue = QuarnAbiValue> {
  $: "err";
  value: E;
}
export type QuarnResult<T extends QuarnAbiValue = QuarnAbiValue, E extends QuarnAbiValue = QuarnAbiValue> =
  | QuarnOk<T>
  | QuarnErr<E>;
export interface QuarnArray<T extends QuarnAbiValue = QuarnAbiValue> {
  $: "array";
  items: T[];
}
export interface QuarnRecord<F extends { [name: string]: QuarnAbiValue } = { [name: string]: QuarnAbiValue }> {
  $: "record";
  fields: F;
}
export interface QuarnNominalRecord<
  Id extends string = string,
  F extends { [name: string]: QuarnAbiValue } = { [name: string]: QuarnAbiValue },
> {
  $: "nominal-record";
  id: Id;
  /** One `{ name, value }` pair per field. */
  fields: Array<{ [K in keyof F & string]: { name: K; value: F[K] } }[keyof F & string]>;
}
export interface QuarnEnum<
  Id extends string = string,
  Variant extends string = string,
  Payloads extends QuarnAbiValue[] = QuarnAbiValue[],
> {
  $: "enum";
  id: Id;
  variant: Variant;
  /** The variant's position as decimal text. */
  index: string;
  payloads: Payloads;
}
export interface QuarnNewtype<Id extends string = string, T extends QuarnAbiValue = QuarnAbiValue> {
  $: "newtype";
  id: Id;
  value: T;
}
export interface QuarnBytes {
  $: "bytes";
  hex: string;
}
export interface QuarnJson {
  $: "json";
  value: unknown;
}
export type QuarnUnsupported<Why extends string = string> = never;
export type QuarnAbiValue =
  | QuarnInt
  | QuarnBool
  | QuarnString
  | QuarnUnit
  | QuarnNull
  | QuarnNone
  | QuarnSome
  | QuarnOk
  | QuarnErr
  | QuarnArray
  | QuarnRecord
  | QuarnNominalRecord
  | QuarnEnum
  | QuarnNewtype
  | QuarnBytes
  | QuarnJson;

export type QuarnOutcome<T extends QuarnAbiValue = QuarnAbiValue> =
  | { status: "ok"; value: T }
  | { status: "fault"; code: string; message: string; span: { file: number; lo: number; hi: number } }
  | { status: "error"; message: string };

export interface QuarnTrace<T extends QuarnAbiValue = QuarnAbiValue> {
  outcome: QuarnOutcome<T>;
  stdout: string[];
  deferErrors: string[];
}

export interface QuarnExports {
  "clash"(arg0: QuarnInt, arg1: QuarnInt, _x1: QuarnInt): QuarnOutcome<QuarnInt>;
  "größe"(arg0: QuarnNominalRecord<"Größe", { "straße": QuarnInt }>): QuarnOutcome<QuarnInt>;
  "typeof"(arg0?: QuarnString): QuarnOutcome<QuarnString>;
  "words"(arg0: QuarnInt, arg1: QuarnInt, arg2: QuarnInt, arg3: QuarnInt, get: QuarnInt, of: QuarnInt): QuarnOutcome<QuarnInt>;
}

export interface QuarnWorkerExports {
  "clash"(arg0: QuarnInt, arg1: QuarnInt, _x1: QuarnInt): Promise<QuarnOutcome<QuarnInt>>;
  "größe"(arg0: QuarnNominalRecord<"Größe", { "straße": QuarnInt }>): Promise<QuarnOutcome<QuarnInt>>;
  "typeof"(arg0?: QuarnString): Promise<QuarnOutcome<QuarnString>>;
  "words"(arg0: QuarnInt, arg1: QuarnInt, arg2: QuarnInt, arg3: QuarnInt, get: QuarnInt, of: QuarnInt): Promise<QuarnOutcome<QuarnInt>>;
}

export interface QuarnWebModule {
  instance: WebAssembly.Instance;
  exportNames: string[];
  exports: QuarnExports;
  callExportJson(name: string, argsJson?: string): string;
  callExport<T extends QuarnAbiValue = QuarnAbiValue>(name: string, args?: QuarnAbiValue[]): QuarnOutcome<T>;
  callExportTraceJson(name: string, argsJson?: string, input?: string): string;
  callExportTrace<T extends QuarnAbiValue = QuarnAbiValue>(
    name: string,
    args?: QuarnAbiValue[],
    input?: string,
  ): QuarnTrace<T>;
}

export function instantiateQuarn(
  source: WebAssembly.Module | BufferSource | Response | string | URL,
  imports?: WebAssembly.Imports,
): Promise<QuarnWebModule>;

export interface QuarnWorkerOptions {
  wasm?: WebAssembly.Module | BufferSource | string | URL;
  workerOptions?: WorkerOptions;
}

export interface QuarnWorkerModule {
  worker: Worker;
  ready: Promise<string[]>;
  readonly exportNames: string[];
  exports: QuarnWorkerExports;
  callExportJson(name: string, argsJson?: string): Promise<string>;
  callExport<T extends QuarnAbiValue = QuarnAbiValue>(name: string, args?: QuarnAbiValue[]): Promise<QuarnOutcome<T>>;
  callExportTraceJson(name: string, argsJson?: string, input?: string): Promise<string>;
  callExportTrace<T extends QuarnAbiValue = QuarnAbiValue>(
    name: string,
    args?: QuarnAbiValue[],
    input?: string,
  ): Promise<QuarnTrace<T>>;
  terminate(): void;
}

export function createQuarnWorker(worker?: Worker | string | URL, options?: QuarnWorkerOptions): QuarnWorkerModule;
