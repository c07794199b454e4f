// Every vocabulary the server speaks. A vocabulary is a module that registers its request
// handlers, HTTP routes and control routes in the route table when imported; adding one is
// adding its module here.

import '../core/signin';
import '../core/session';
import '../core/control';
import './session';
import './prefs';
import './mail';
import './uploads';
import './contacts';
import './search';
import '../mail/control';
import './files';
import '../mail/demoAssets';
import './tasks';
import './account';
import './sharing';
import './security';
