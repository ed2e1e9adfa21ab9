import { mount } from 'svelte';
import '@fontsource-variable/inter';
import App from './App.svelte';
import { invoke, listen, transportName } from './lib/bridge';
import './app.css';

// Scripts and tests that drive the running page reach the same transport the interface uses.
window.__KENDRIVEL__ = { invoke, listen, transport: transportName };

const target = document.getElementById('app');
if (target) mount(App, { target });
