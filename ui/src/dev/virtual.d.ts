// The dev server's module with the host's command table (see vite.config.ts).
declare module "virtual:kestrum-command-table" {
  const table: import("../bridge/fake-bridge.js").CommandTable;
  export default table;
}
