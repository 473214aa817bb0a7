import { invoke } from './ipc.js';
import { onEvent } from './events.js';

// The quit handshake: the back end holds an exit back and sends "quit-install"; the page
// acknowledges, gets a chance to install a downloaded update, then lets the process end. Errors of
// either call are ignored: the quit always goes on.
export async function answerQuitRequests() {
  onEvent('quit-install', async () => {
    await invoke('ack_quit').catch(() => undefined);
    await installPendingUpdate().catch(() => undefined);
    await invoke('finish_quit').catch(() => undefined);
  });
}

// Where a downloaded update is installed on the way out, once the updater is part of the program.
async function installPendingUpdate() {}
