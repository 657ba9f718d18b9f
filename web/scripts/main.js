import { mount } from './shared.js';

mount('Sorvane', '主窗口');
