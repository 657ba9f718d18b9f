import { mount } from './shared.js';

mount('互动', '互动气泡');
