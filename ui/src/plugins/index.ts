// Every plugin module that registers its own renderer is imported here once, for its side effect.
// One line per plugin module.
import './notes/notesPlugin';
import './mobileSetup/mobileSetup';
import './services/DailyReport';
import './chatWiring';
import './services/serviceRenderers';
