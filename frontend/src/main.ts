// The entry script: translations and offline detection first, then the application once the
// engine has loaded, then the developer console commands.
import './styles/index.css';
import { bootstrapApp } from './boot';
import { initI18n } from './i18n';
import { router } from './router';
import { isDesktopMode } from './session/platform';
import { installConsoleCommands } from './services/consoleCommands';
import { initOfflineDetection } from './utils/offline';

initI18n();
initOfflineDetection();
console.log('[Main] Desktop mode:', isDesktopMode());
void bootstrapApp(router);
installConsoleCommands();
