// Commands that answer the whole Config: the reply replaces the view's copy.
import { invoke } from "../shared";
import { readConfig, type Config } from "./model";

/**
 * Calls a command that answers the Config. A reply that is no Config object is refused like a failed
 * call (its text names the command), so no view ever replaces its Config with nothing.
 */
export async function configCall(cmd: string, args: Record<string, unknown> = {}): Promise<Config> {
  const config = readConfig(await invoke<unknown>(cmd, args));
  if (config === null) throw new Error(`${cmd}: the reply holds no configuration`);
  return config;
}
