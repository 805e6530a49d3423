export interface FakeBridge {
  calls: { cmd: string; args: any; at: number }[];
  replies: Record<string, any>;
  setReply(cmd: string, reply: any): void;
  callsOf(cmd: string): { cmd: string; args: any; at: number }[];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}
export function installFakeBridge(win: any, config?: { label?: string; replies?: Record<string, any> }): FakeBridge;
