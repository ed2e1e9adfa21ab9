import { mount } from 'svelte';
import '@fontsource-variable/inter';
import App from './App.svelte';
import { invoke, listen, transportName } from './lib/bridge';
import { startupLoads } from './lib/stores/startupLoads';
import './app.css';

// Scripts and tests that drive the running page reach the same transport the interface uses.
window.__KENDRIVEL__ = { invoke, listen, transport: transportName };

// The window's first answers are asked for before it mounts, so that they arrive while it does.
startupLoads();
const target = document.getElementById('app');
if (target) mount(App, { target });
