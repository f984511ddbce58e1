'use strict';
// Base URL of the maker's web server (update check, downloads, legal pages).
// The desktop build replaces this file with the value of its VOCANTO_SERVER_URL setting.
const SERVER_BASE_URL = 'https://vocanto.example';
