export interface CommandTable {
  commands: { name: string; args: string[]; async?: boolean }[];
  granted: string[];
}
export interface Refusal {
  cmd: string;
  args: any;
  message: string;
}
export interface FakeBridge {
  calls: { cmd: string; args: any; at: number }[];
  replies: Record<string, any>;
  refusals: Refusal[];
  onRefusal: ((refusal: Refusal) => void) | null;
  setReply(cmd: string, reply: any): void;
  callsOf(cmd: string): { cmd: string; args: any; at: number }[];
  takeRefusals(): Refusal[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}
export function installFakeBridge(
  win: any,
  config?: { label?: string; replies?: Record<string, any>; table?: CommandTable | null },
): FakeBridge;
